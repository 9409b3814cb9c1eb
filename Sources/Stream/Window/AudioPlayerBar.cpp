#include "AudioPlayerBar.h"

#include "AudioPlayerModel.h"
#include "WindowPalette.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>

namespace {
// The filled circle with a play triangle or pause bars, in the accent colour.
QIcon playerBarButtonIcon(bool playing, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(WindowPalette::accent());
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    p.setBrush(Qt::white);
    const qreal s = size;
    if (playing) {
        p.drawRect(QRectF(s * 0.34, s * 0.3, s * 0.11, s * 0.4));
        p.drawRect(QRectF(s * 0.55, s * 0.3, s * 0.11, s * 0.4));
    } else {
        QPainterPath triangle;
        triangle.moveTo(s * 0.4, s * 0.28);
        triangle.lineTo(s * 0.72, s * 0.5);
        triangle.lineTo(s * 0.4, s * 0.72);
        triangle.closeSubpath();
        p.drawPath(triangle);
    }
    return QIcon(pixmap);
}
}  // namespace

AudioPlayerBar::AudioPlayerBar(const QString& path, bool compact, QWidget* parent)
    : QWidget(parent), m_path(path), m_compact(compact), m_model(new AudioPlayerModel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    const int buttonSize = compact ? 17 : 21;
    m_play = new QToolButton(this);
    m_play->setAutoRaise(true);
    m_play->setIconSize(QSize(buttonSize, buttonSize));
    m_play->setAccessibleName(QStringLiteral("Play"));
    m_speed = new QToolButton(this);
    m_speed->setAutoRaise(true);
    m_speed->setToolTip(QStringLiteral("Playback speed"));
    QFont speedFont;
    speedFont.setPixelSize(compact ? 10 : 11);
    speedFont.setWeight(QFont::DemiBold);
    m_speed->setFont(speedFont);
    m_scrubber = new QSlider(Qt::Horizontal, this);
    m_scrubber->setRange(0, 1000);
    m_time = new QLabel(this);
    QFont timeFont;
    timeFont.setPixelSize(11);
    timeFont.setStyleHint(QFont::Monospace);
    m_time->setFont(timeFont);
    QPalette secondary = m_time->palette();
    secondary.setColor(QPalette::WindowText, WindowPalette::ink2());
    secondary.setColor(QPalette::ButtonText, WindowPalette::ink2());
    m_time->setPalette(secondary);
    m_speed->setPalette(secondary);
    row->addWidget(m_play);
    row->addWidget(m_speed);
    row->addWidget(m_scrubber, 1);
    row->addWidget(m_time);

    connect(m_play, &QToolButton::clicked, this, [this] {
        m_model->load(m_path);
        m_model->toggle();
    });
    connect(m_speed, &QToolButton::clicked, m_model, &AudioPlayerModel::cycleRate);
    connect(m_scrubber, &QSlider::sliderMoved, this, [this](int value) {
        m_model->load(m_path);
        const double span = qMax(m_model->duration(), 1.0);
        m_model->seek(span * value / 1000.0);
    });
    connect(m_model, &AudioPlayerModel::changed, this, &AudioPlayerBar::refresh);
    connect(m_model, &AudioPlayerModel::positionChanged, this, &AudioPlayerBar::playheadChanged);
    setVisible(QFileInfo::exists(path));
    refresh();
}

AudioPlayerBar::~AudioPlayerBar() = default;

void AudioPlayerBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->load(m_path);
}

void AudioPlayerBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) m_model->stop();
}

void AudioPlayerBar::requestSeek(double seconds) {
    m_model->load(m_path);
    m_model->play(seconds);
}

void AudioPlayerBar::refresh() {
    const int size = m_compact ? 17 : 21;
    m_play->setIcon(playerBarButtonIcon(m_model->playing(), size));
    m_play->setAccessibleName(m_model->playing() ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_speed->setText(AudioPlayerModel::rateText(m_model->rate()));
    const double span = qMax(m_model->duration(), 1.0);
    if (!m_scrubber->isSliderDown()) {
        const QSignalBlocker block(m_scrubber);
        m_scrubber->setValue(int(m_model->position() / span * 1000.0));
    }
    m_scrubber->setVisible(!m_compact || m_model->duration() > 0);
    m_time->setText(AudioPlayerModel::timeText(m_model->position()) + QStringLiteral(" / ") +
                    AudioPlayerModel::timeText(m_model->duration()));
}

#include "moc_AudioPlayerBar.cpp"
