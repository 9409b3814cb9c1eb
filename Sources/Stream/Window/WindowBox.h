#pragma once

#include <QColor>
#include <QFrame>
#include <functional>

// A surface of the window: a rounded fill that its contents stand on. It
// paints the fill itself and gives its contents the window's light palette
// with that fill behind them, so whatever they take from the palette reads
// on it in a dark desktop theme too (a style sheet background would cut its
// contents off from the window's palette).
class WindowBox : public QFrame {
public:
    // A fill with alpha is laid over white.
    explicit WindowBox(const QColor& fill, qreal radius = 9, QWidget* parent = nullptr);

    QColor fill() const { return m_fill; }
    // A box that takes clicks over its whole area.
    void setOnClick(std::function<void()> onClick);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor m_fill;
    qreal m_radius;
    std::function<void()> m_onClick;
};
