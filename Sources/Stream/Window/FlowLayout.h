#pragma once

#include <QLayout>
#include <QList>

// Items in a row that wraps onto further lines when the width runs out, as
// many as fit on each line, in order. Items from a given index on stay
// together at the right end of the last line (on a line of their own when
// they do not fit beside the others).
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6, int lineSpacing = 6);
    ~FlowLayout() override;

    void setTrailingFrom(int index);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the items out in `rect` (placing them when `place`); returns the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
    int m_lineSpacing;
    int m_trailingFrom = -1;
};
