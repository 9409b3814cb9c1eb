#include "MenuBarIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace {

// Lips: an upper and a lower curve meeting at the corners, with a mouth line.
void drawMouth(QPainter& p, const QRectF& r, const QColor& ink) {
    QPainterPath lips;
    const qreal cx = r.center().x();
    const qreal my = r.center().y();
    lips.moveTo(r.left(), my);
    lips.cubicTo(r.left() + r.width() * 0.2, r.top(), cx - r.width() * 0.12, r.top(), cx, r.top() + r.height() * 0.22);
    lips.cubicTo(cx + r.width() * 0.12, r.top(), r.right() - r.width() * 0.2, r.top(), r.right(), my);
    lips.cubicTo(r.right() - r.width() * 0.22, r.bottom(), r.left() + r.width() * 0.22, r.bottom(), r.left(), my);
    lips.closeSubpath();
    QPainterPath opening;
    opening.moveTo(r.left() + r.width() * 0.12, my);
    opening.cubicTo(r.left() + r.width() * 0.35, my + r.height() * 0.16, r.right() - r.width() * 0.35,
                    my + r.height() * 0.16, r.right() - r.width() * 0.12, my);
    opening.cubicTo(r.right() - r.width() * 0.35, my - r.height() * 0.06, r.left() + r.width() * 0.35,
                    my - r.height() * 0.06, r.left() + r.width() * 0.12, my);
    p.fillPath(lips.subtracted(opening), ink);
}

void drawWaveform(QPainter& p, const QRectF& r, const QColor& ink) {
    const qreal heights[] = {0.3, 0.6, 1.0, 0.7, 0.45, 0.8, 0.35};
    const int bars = 7;
    const qreal step = r.width() / bars;
    for (int i = 0; i < bars; ++i) {
        const qreal h = r.height() * heights[i];
        QPainterPath bar;
        bar.addRoundedRect(QRectF(r.left() + i * step + step * 0.2, r.center().y() - h / 2, step * 0.6, h), step * 0.3,
                           step * 0.3);
        p.fillPath(bar, ink);
    }
}

void drawWarning(QPainter& p, const QRectF& r, const QColor& ink) {
    QPainterPath triangle;
    triangle.moveTo(r.center().x(), r.top());
    triangle.lineTo(r.right(), r.bottom());
    triangle.lineTo(r.left(), r.bottom());
    triangle.closeSubpath();
    QPainterPath mark;
    const qreal w = r.width() * 0.12;
    mark.addRoundedRect(QRectF(r.center().x() - w / 2, r.top() + r.height() * 0.32, w, r.height() * 0.36), w / 2, w / 2);
    mark.addEllipse(QPointF(r.center().x(), r.bottom() - r.height() * 0.15), w * 0.65, w * 0.65);
    p.fillPath(triangle.subtracted(mark), ink);
}

}  // namespace

namespace MenuBarIcon {

PanelInks panelInks(DesktopColorScheme::Scheme scheme) {
    switch (scheme) {
    case DesktopColorScheme::Scheme::Light: return {QColor(0x20, 0x21, 0x24), QColor(255, 255, 255, 150)};
    case DesktopColorScheme::Scheme::Dark: return {QColor(0xf4, 0xf4, 0xf4), QColor(0, 0, 0, 150)};
    case DesktopColorScheme::Scheme::Unknown:
    case DesktopColorScheme::Scheme::NoPreference: break;
    }
    return {QColor(0xf4, 0xf4, 0xf4), Qt::transparent, QColor(0x3a, 0x3a, 0x3d)};
}

QImage image(TrayMenu::Icon which, const PanelInks& inks, qreal scale) {
    return image(which, inks.ink, scale, inks.halo, inks.plate);
}

QImage image(TrayMenu::Icon which, const QColor& ink, qreal scale, const QColor& halo, const QColor& plate) {
    if (plate.alpha() > 0 && which != TrayMenu::Icon::RecordingDot) {
        // A rounded plate filling the icon, the glyph shrunk onto its middle.
        const QImage glyph = image(which, ink, scale);
        const QSizeF points = QSizeF(glyph.size()) / scale;
        QImage img(glyph.size(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(scale);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setPen(Qt::NoPen);
        p.setBrush(plate);
        p.drawRoundedRect(QRectF(QPointF(0, 0), points).adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
        const QPointF centre(points.width() / 2, points.height() / 2);
        p.translate(centre);
        p.scale(0.78, 0.78);
        p.translate(-centre);
        p.drawImage(QPointF(0, 0), glyph);
        return img;
    }
    if (halo.alpha() > 0 && which != TrayMenu::Icon::RecordingDot) {
        // The mask in the halo's colour, shifted 0.8 points in eight
        // directions, drawn opaque and laid down once (so overlaps do not
        // darken it), under the glyph.
        const QImage solidRim = image(which, QColor(halo.rgb()), scale);
        QImage ring(solidRim.size(), QImage::Format_ARGB32_Premultiplied);
        ring.setDevicePixelRatio(scale);
        ring.fill(Qt::transparent);
        {
            QPainter r(&ring);
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    if (dx || dy) r.drawImage(QPointF(dx * 0.8, dy * 0.8), solidRim);
        }
        QImage img(solidRim.size(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(scale);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setOpacity(halo.alphaF());
        p.drawImage(QPointF(0, 0), ring);
        p.setOpacity(1.0);
        p.drawImage(QPointF(0, 0), image(which, ink, scale));
        return img;
    }
    const QSizeF points = which == TrayMenu::Icon::Dot ? QSizeF(20, 18) : QSizeF(18, 18);
    QImage img((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    switch (which) {
    case TrayMenu::Icon::Dot: {
        // The lips at x 1, y 2 (16 by 12) from the bottom left; the slant
        // is drawn with the origin at the bottom left, as it was designed.
        drawMouth(p, QRectF(1, points.height() - 2 - 12, 16, 12), ink);
        p.translate(0, points.height());
        p.scale(1, -1);
        QTransform slant;
        slant.translate(10.5, 0.5);
        slant.rotate(-18);
        QPainterPath gap;
        gap.addRoundedRect(QRectF(-1.2, -1.2, 3.2, 16.5), 1.6, 1.6);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.fillPath(slant.map(gap), Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QPainterPath stroke;
        stroke.addRoundedRect(QRectF(-0.6, -0.6, 2.0, 15.3), 1.0, 1.0);
        p.fillPath(slant.map(stroke), ink);
        break;
    }
    case TrayMenu::Icon::Working: drawWaveform(p, QRectF(2, 3, 14, 12), ink); break;
    case TrayMenu::Icon::Warning: drawWarning(p, QRectF(1.5, 2, 15, 14), ink); break;
    case TrayMenu::Icon::RecordingDot:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawEllipse(QRectF(4, 4, 10, 10));
        break;
    }
    return img;
}

QIcon icon(TrayMenu::Icon which, const PanelInks& inks) {
    QIcon result;
    for (qreal scale : {1.0, 2.0}) result.addPixmap(QPixmap::fromImage(image(which, inks, scale)));
    result.setIsMask(which != TrayMenu::Icon::RecordingDot && inks.halo.alpha() == 0 && inks.plate.alpha() == 0);
    return result;
}

QIcon icon(TrayMenu::Icon which, const QColor& ink, const QColor& halo) { return icon(which, PanelInks{ink, halo}); }

}  // namespace MenuBarIcon
