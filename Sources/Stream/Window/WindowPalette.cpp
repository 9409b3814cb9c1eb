#include "WindowPalette.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace WindowPalette {

QPalette lightPalette(const QPalette& base) {
    QPalette p(base);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, Qt::white);
        p.setColor(group, QPalette::Base, Qt::white);
        p.setColor(group, QPalette::AlternateBase, bgSoft());
        p.setColor(group, QPalette::WindowText, ink());
        p.setColor(group, QPalette::Text, ink());
        p.setColor(group, QPalette::ButtonText, ink());
        p.setColor(group, QPalette::Button, bgSoft());
        p.setColor(group, QPalette::PlaceholderText, ink3());
        // Progress bars, sliders and focus frames draw in Highlight: the
        // accent's soft tint would vanish on white (1.1:1).
        p.setColor(group, QPalette::Highlight, accent());
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, Qt::white);
        p.setColor(group, QPalette::ToolTipText, ink());
        p.setColor(group, QPalette::Light, Qt::white);
        p.setColor(group, QPalette::Midlight, bgSoft());
        p.setColor(group, QPalette::Mid, ink3());
        p.setColor(group, QPalette::Dark, ink2());
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, ink2());
    p.setColor(QPalette::Disabled, QPalette::Text, ink2());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, ink2());
    p.setColor(QPalette::Disabled, QPalette::Window, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Button, bgSoft());
    return p;
}

QColor overWhite(const QColor& colour) {
    const qreal a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + (1 - a)), float(colour.greenF() * a + (1 - a)),
                            float(colour.blueF() * a + (1 - a)));
}

void setFill(QLabel* label, const QColor& fill, int radius, const QString& padding) {
    QString sheet = QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px;")
                        .arg(overWhite(fill).name(), label->palette().color(QPalette::WindowText).name())
                        .arg(radius);
    if (!padding.isEmpty()) sheet += QStringLiteral(" padding: ") + padding + QLatin1Char(';');
    label->setStyleSheet(sheet + QStringLiteral(" }"));
}

QLabel* label(const QString& text, qreal pixels, QFont::Weight weight, const QColor& colour, bool wrap) {
    auto* result = new QLabel(text);
    QFont font;
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    result->setFont(font);
    QPalette p = result->palette();
    p.setColor(QPalette::WindowText, colour);
    result->setPalette(p);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(wrap);
    return result;
}

namespace {

// The symbol on a 16-unit square; `fine` when a unit is two device pixels
// or more, room for the can's ribs.
void drawSymbol(QPainter& p, Symbol which, const QColor& colour, bool fine) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (which) {
    case Symbol::Reload: {
        // A circle open at the top right, its arrow going clockwise.
        const QRectF circle(2.8, 3.2, 10.4, 10.4);
        QPainterPath arc;
        arc.arcMoveTo(circle, 20);
        arc.arcTo(circle, 20, -290);
        p.drawPath(arc);
        const QPointF tip = arc.currentPosition();
        QPainterPath head;
        head.moveTo(tip + QPointF(3.0, 0.4));
        head.lineTo(tip + QPointF(-0.8, -2.6));
        head.lineTo(tip + QPointF(-0.4, 2.9));
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(head);
        break;
    }
    case Symbol::Trash: {
        // A lid with its handle, and a can, with two ribs where there is room.
        p.drawLine(QPointF(2.6, 4.4), QPointF(13.4, 4.4));
        p.drawPolyline(QPolygonF{{6.2, 4.4}, {6.6, 2.4}, {9.4, 2.4}, {9.8, 4.4}});
        p.drawPolyline(QPolygonF{{4.0, 6.2}, {4.9, 13.8}, {11.1, 13.8}, {12.0, 6.2}});
        if (!fine) break;
        pen.setWidthF(1.1);
        p.setPen(pen);
        p.drawLine(QPointF(6.8, 7.6), QPointF(7.0, 11.8));
        p.drawLine(QPointF(9.2, 7.6), QPointF(9.0, 11.8));
        break;
    }
    }
}

}  // namespace

QIcon symbol(Symbol which) {
    QIcon icon;
    // The sizes a button asks for, at one to four device pixels a point.
    for (const int size : {16, 24, 32, 48, 64}) {
        for (const auto& [mode, colour] : {std::pair{QIcon::Normal, ink2()}, std::pair{QIcon::Active, ink2()},
                                           std::pair{QIcon::Disabled, ink3()}}) {
            QPixmap pixmap(size, size);
            pixmap.fill(Qt::transparent);
            QPainter p(&pixmap);
            p.scale(size / 16.0, size / 16.0);
            drawSymbol(p, which, colour, size >= 32);
            p.end();
            icon.addPixmap(pixmap, mode);
        }
    }
    return icon;
}

}  // namespace WindowPalette
