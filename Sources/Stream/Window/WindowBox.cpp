#include "WindowBox.h"

#include "WindowPalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

WindowBox::WindowBox(const QColor& fill, qreal radius, QWidget* parent)
    : QFrame(parent), m_fill(WindowPalette::overWhite(fill)), m_radius(radius) {
    QPalette p = WindowPalette::lightPalette(palette());
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, m_fill);
        p.setColor(group, QPalette::Base, m_fill);
    }
    setPalette(p);
}

void WindowBox::setOnClick(std::function<void()> onClick) {
    m_onClick = std::move(onClick);
    setCursor(m_onClick ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void WindowBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, m_fill);
}

void WindowBox::mouseReleaseEvent(QMouseEvent* event) {
    if (m_onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_onClick();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}
