#include "DictationHUD.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>
#include <cstdio>

bool DictationHUDState::operator==(const DictationHUDState& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::Listening: return micName == other.micName;
    case Kind::NothingHeard: return micName == other.micName && peak == other.peak;
    case Kind::Processing: return pressRefused == other.pressRefused;
    case Kind::Failed: return cause == other.cause;
    default: return true;
    }
}

QString HUDPill::level(float peak) {
    if (peak < 0.001f) return QStringLiteral("silent");
    // The C library's rounding, a tie to the even neighbour (12.5 shows as 12);
    // Qt's own formatting would round it up.
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.0f", double(peak * 100.0f));
    return QStringLiteral("peak %1%").arg(QString::fromLatin1(percent));
}

HUDPill HUDPill::forState(const DictationHUDState& state) {
    const QColor green = QColor::fromRgbF(0.2f, 0.78f, 0.35f);
    const QColor orange = QColor::fromRgbF(0.93f, 0.6f, 0.15f);
    const QColor red = QColor::fromRgbF(0.86f, 0.28f, 0.25f);
    const QString dot = QStringLiteral(" \u00B7 ");
    using K = DictationHUDState::Kind;
    switch (state.kind) {
    case K::Listening:
        return {QStringLiteral("Listening"),
                // Escape does not cancel a dictation (the hot key lets it
                // through to the front application), so the hint does not offer it.
                state.micName ? QStringLiteral("via ") + *state.micName : QStringLiteral("release to insert"),
                green};
    case K::NothingHeard: {
        QString hint = level(state.peak) + dot + QStringLiteral("muted or wrong mic?");
        if (state.micName) hint = QStringLiteral("via ") + *state.micName + dot + hint;
        return {QStringLiteral("Nothing heard"), hint, orange};
    }
    case K::Processing:
        return {QStringLiteral("Transcribing"),
                state.pressRefused ? QStringLiteral("the last dictation is still being transcribed") : QString(), green};
    case K::MicError: return {QStringLiteral("Mic unavailable"), QStringLiteral("input device busy or off"), red};
    case K::Failed:
        return {QStringLiteral("Not transcribed"), state.cause + dot + QStringLiteral("recording kept"), red};
    }
    return {};
}

// The pill itself: level bars, the title and the hint on a dark capsule.
class HUDPanel final : public QWidget {
public:
    HUDPanel()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Quillory dictation"));
    }

    void setPill(const HUDPill& pill) {
        m_pill = pill;
        const int width = std::max(idealWidth(), DictationHUD::minimumWidth);
        setFixedSize(width, DictationHUD::height);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect frame = screen->geometry();
            move(frame.center().x() - width / 2, frame.bottom() + 1 - DictationHUD::bottomOffset - DictationHUD::height);
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.fillPath(capsule, QColor::fromRgbF(0.11f, 0.11f, 0.12f, 0.94f));
        p.setClipPath(capsule);
        double x = padding;
        const double mid = height() / 2.0;
        for (const int h : barHeights) {
            QPainterPath bar;
            bar.addRoundedRect(QRectF(x, mid - h / 2.0, barWidth, h), 2, 2);
            p.fillPath(bar, m_pill.barColor);
            x += barWidth + barSpacing;
        }
        x += spacing - barSpacing;
        p.setPen(Qt::white);
        p.setFont(titleFont());
        const QFontMetricsF titleMetrics(titleFont());
        p.drawText(QRectF(x, 0, titleMetrics.horizontalAdvance(m_pill.text) + 1, height()), Qt::AlignVCenter,
                   m_pill.text);
        x += titleMetrics.horizontalAdvance(m_pill.text) + spacing;
        if (!m_pill.hint.isEmpty()) {
            p.setPen(QColor::fromRgbF(1, 1, 1, 0.55f));
            p.setFont(hintFont());
            p.drawText(QRectF(x, 0, width() - x - padding, height()), Qt::AlignVCenter, m_pill.hint);
        }
    }

private:
    static constexpr int barHeights[] = {6, 12, 16, 9, 13, 5, 10};
    static constexpr double barWidth = 3, barSpacing = 2.5, spacing = 11, padding = 16;

    static QFont titleFont() {
        QFont f = QGuiApplication::font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    static QFont hintFont() {
        QFont f = QGuiApplication::font();
        f.setPixelSize(11);
        return f;
    }
    int idealWidth() const {
        double w = padding * 2 + std::size(barHeights) * barWidth + (std::size(barHeights) - 1) * barSpacing + spacing +
                   QFontMetricsF(titleFont()).horizontalAdvance(m_pill.text);
        if (!m_pill.hint.isEmpty()) w += spacing + QFontMetricsF(hintFont()).horizontalAdvance(m_pill.hint);
        return int(std::ceil(w));
    }

    HUDPill m_pill;
};

DictationHUD::DictationHUD() = default;
DictationHUD::~DictationHUD() = default;

void DictationHUD::show(const DictationHUDState& state) {
    m_current = state;
    if (!m_panel) m_panel = std::make_unique<HUDPanel>();
    m_panel->setPill(HUDPill::forState(state));
    m_panel->show();
    m_panel->raise();
}

void DictationHUD::dismiss() {
    m_current.reset();
    if (m_panel) m_panel->hide();
    m_panel.reset();
}

QWidget* DictationHUD::panel() const { return m_panel.get(); }

std::optional<DictationHUDState> previewState(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("-showHUD"));
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    const QString name = arguments.at(at + 1);
    const QString headset = QStringLiteral("Wireless Headset");
    if (name == QStringLiteral("listening")) return DictationHUDState::listening(headset);
    if (name == QStringLiteral("processing")) return DictationHUDState::processing();
    if (name == QStringLiteral("micError")) return DictationHUDState::micError();
    if (name == QStringLiteral("nothingHeard")) return DictationHUDState::nothingHeard(headset, 0);
    return std::nullopt;
}

std::optional<QString> previewPicturePath(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("-showHUD"));
    if (at < 0 || at + 2 >= arguments.size()) return std::nullopt;
    const QString path = arguments.at(at + 2);
    if (path.startsWith(QLatin1Char('-'))) return std::nullopt;
    return path;
}

bool writePanelPicture(const DictationHUD& hud, const QString& path) {
    QWidget* panel = hud.panel();
    if (!panel) return false;
    QImage image(panel->size() * panel->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return false;
    image.setDevicePixelRatio(panel->devicePixelRatioF());
    image.fill(Qt::transparent);
    panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.save(path, "PNG");
}
