#pragma once

#include <QWidget>
#include <optional>

class QBoxLayout;
class QLabel;

// One setting: a title, an optional subtitle and a control at the trailing
// end, with a hairline under it so stacked rows read as a list.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    // The row takes the control over (it may be null for a row without one).
    SettingRow(const QString& title, const QString& sub, QWidget* control, QWidget* parent = nullptr);

    QString title() const;
    QString sub() const;
    // An empty text removes the subtitle line altogether.
    void setSub(const QString& sub);
    QWidget* control() const { return m_control; }
    // True while the row is too narrow for text and control side by side.
    bool stacked() const;

    // The narrowest the title and subtitle column gets beside a control.
    static constexpr int kTextColumn = 220;

private:
    // The text with a break allowed after every slash.
    static QString breakablePath(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* m_row;
    QLabel* m_title;
    QLabel* m_sub;
    QString m_titleText;
    QString m_subText;
    QWidget* m_control;
    // A text control's own alignment, for when it stands beside the text again.
    std::optional<Qt::Alignment> m_valueAlignment;
};
