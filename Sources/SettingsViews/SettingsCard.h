#pragma once

#include <QColor>
#include <QWidget>

class QLayout;
class QToolButton;

// A rounded area of an editor (a vocabulary word, a persona) in one colour.
class SettingsCard : public QWidget {
public:
    explicit SettingsCard(const QColor& fill, QWidget* parent = nullptr) : QWidget(parent), m_fill(fill) {}

    // A borderless symbol button of the cards, with its help text as its name.
    static QToolButton* iconButton(const QString& glyph, const QString& help, const QColor& colour, qreal designPoints);
    // Removes and deletes (later) every widget of the layout.
    static void clear(QLayout* layout);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
};
