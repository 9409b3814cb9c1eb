#include "DownloadBar.h"

#include "WindowPalette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QColor downloadBarMix(const QColor& from, const QColor& to, double amount) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

bool downloadBarDarkSurface(const QColor& surface) { return surface.lightnessF() < 0.5; }

}  // namespace

DownloadBar::DownloadBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    m_tick.setInterval(40);
    // The timer runs only while a busy bar is on screen.
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (busy() && !m_still) update();
        else m_tick.stop();
    });
    m_clock.start();
}

void DownloadBar::setStill(bool still) {
    if (still == m_still) return;
    m_still = still;
    if (still) m_tick.stop();
    update();
}

QColor DownloadBar::trackColour(const QColor& surface, const QColor& text) {
    return downloadBarMix(surface, text, downloadBarDarkSurface(surface) ? 0.22 : 0.16);
}

QColor DownloadBar::fillColour(const QColor& surface) {
    return downloadBarDarkSurface(surface) ? QColor(86, 204, 168) : WindowPalette::accent();
}

QSize DownloadBar::sizeHint() const { return {120, 8}; }

QSize DownloadBar::minimumSizeHint() const { return {16, 4}; }

void DownloadBar::hideEvent(QHideEvent* event) {
    m_tick.stop();
    QProgressBar::hideEvent(event);
}

void DownloadBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor surface = palette().color(QPalette::Window);
    const qreal thickness = std::min<qreal>(height(), 8);
    const QRectF track(0, (height() - thickness) / 2, width(), thickness);
    const qreal radius = thickness / 2;
    p.setBrush(trackColour(surface, palette().color(QPalette::WindowText)));
    p.drawRoundedRect(track, radius, radius);
    p.setBrush(fillColour(surface));
    if (busy()) {
        if (!m_still && !m_tick.isActive()) m_tick.start();
        // A third of the track, back and forth every two seconds.
        const qreal piece = track.width() / 3;
        const double phase = m_still ? 0.0 : std::fmod(double(m_clock.elapsed()) / 2000.0, 1.0);
        const double along = phase < 0.5 ? phase * 2 : 2 - phase * 2;
        p.drawRoundedRect(QRectF(track.left() + (track.width() - piece) * along, track.top(), piece, thickness), radius, radius);
        return;
    }
    const double span = double(maximum()) - double(minimum());
    const double done = span > 0 ? std::clamp((double(value()) - double(minimum())) / span, 0.0, 1.0) : 0.0;
    if (done <= 0) return;
    p.drawRoundedRect(QRectF(track.left(), track.top(), std::max<qreal>(thickness, track.width() * done), thickness),
                      radius, radius);
}
