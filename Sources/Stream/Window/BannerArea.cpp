#include "BannerArea.h"

#include "CaptureControlling.h"
#include "DownloadBar.h"
#include "WindowPalette.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton* bannerButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    QFont font;
    font.setPixelSize(11);
    button->setFont(font);
    button->setAutoDefault(false);
    return button;
}

// A tinted strip: the tint at 6 % over white.
QWidget* bannerFrame(const QColor& tint) {
    auto* frame = new QWidget;
    frame->setAutoFillBackground(true);
    QColor mixed(255 + qRound((tint.red() - 255) * 0.06), 255 + qRound((tint.green() - 255) * 0.06),
                 255 + qRound((tint.blue() - 255) * 0.06));
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, mixed);
    frame->setPalette(p);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(4);
    return frame;
}

DownloadBar* bannerSpinner(QWidget* parent) {
    auto* spinner = new DownloadBar(parent);
    spinner->setRange(0, 0);
    spinner->setFixedSize(16, 6);
    return spinner;
}

// A pull row's model and status: side by side while both fit on one line,
// else the status under the model, wrapping, so a failure's reason is read
// whole.
class BannerPullStatus : public QWidget {
public:
    BannerPullStatus(const QString& model, const QString& line) {
        m_box = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_box->setContentsMargins(0, 0, 0, 0);
        m_box->setSpacing(7);
        m_model = WindowPalette::label(model, 10.5, QFont::Normal, WindowPalette::ink2(), true);
        m_line = WindowPalette::label(line, 10.5, QFont::Normal, WindowPalette::ink2());
        m_line->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // The line goes under the model rather than widening the sidebar.
        m_line->setMinimumWidth(1);
        m_box->addWidget(m_model, 1);
        m_box->addWidget(m_line, 0, Qt::AlignTop);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int both = m_model->fontMetrics().horizontalAdvance(m_model->text()) + m_box->spacing() +
                         m_line->fontMetrics().horizontalAdvance(m_line->text());
        const bool stacked = width() < both + 2;
        if (stacked == (m_box->direction() == QBoxLayout::TopToBottom)) return;
        m_box->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        m_box->setSpacing(stacked ? 2 : 7);
        m_line->setWordWrap(stacked);
        m_line->setAlignment((stacked ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
        m_box->setAlignment(m_line, stacked ? Qt::Alignment() : Qt::AlignTop);
    }

private:
    QBoxLayout* m_box;
    QLabel* m_model;
    QLabel* m_line;
};

class BannerDot : public QWidget {
public:
    explicit BannerDot(const QColor& colour) : m_colour(colour) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colour);
        p.drawEllipse(rect());
    }

private:
    QColor m_colour;
};
}  // namespace

BannerArea::BannerArea(CaptureControlling* capture, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), m_capture(capture), m_now(std::move(now)), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_tick.setInterval(30 * 1000);
    connect(&m_tick, &QTimer::timeout, this, &BannerArea::rebuild);
    if (m_capture) connect(m_capture, &CaptureControlling::changed, this, &BannerArea::rebuild);
    rebuild();
}

void BannerArea::setPullProgress(const std::optional<ModelPullProgress>& progress, PullSource source) {
    std::optional<ModelPullProgress>& kept = m_pulls[source == PullSource::SpeechModel ? 1 : 0];
    if (kept == progress) return;
    kept = progress;
    rebuild();
}

void BannerArea::rebuild() {
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const CaptureStatus status = m_capture ? m_capture->status() : CaptureStatus{};
    for (const PullSource source : {PullSource::LanguageModel, PullSource::SpeechModel})
        if (const std::optional<ModelPullProgress>& pull = m_pulls[source == PullSource::SpeechModel ? 1 : 0])
            m_layout->addWidget(pullRow(*pull, source));
    m_shown = CaptureBanners::kind(status);
    switch (m_shown) {
    case CaptureBanners::Kind::Recording: m_layout->addWidget(recordingBanner(status)); break;
    case CaptureBanners::Kind::AudioServer: m_layout->addWidget(audioServerBanner(status)); break;
    case CaptureBanners::Kind::Processing: m_layout->addWidget(processingRow()); break;
    case CaptureBanners::Kind::None: break;
    }
    if (m_shown == CaptureBanners::Kind::Recording) {
        if (!m_tick.isActive()) m_tick.start();
    } else {
        m_tick.stop();
    }
    setVisible(m_pulls[0] || m_pulls[1] || m_shown != CaptureBanners::Kind::None);
}

QWidget* BannerArea::recordingBanner(const CaptureStatus& status) {
    using CaptureBanners::RecordingState;
    const RecordingState state = CaptureBanners::recordingState(status);
    const QColor tint = state == RecordingState::Recording ? WindowPalette::red() : WindowPalette::attention();
    const QDateTime now = m_now();
    QWidget* frame = bannerFrame(tint);
    auto* column = static_cast<QVBoxLayout*>(frame->layout());
    auto* main = new QHBoxLayout;
    main->setSpacing(7);
    main->addWidget(new BannerDot(tint), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(WindowPalette::label(CaptureBanners::title(state, status.recordingLabel), 11.5, QFont::DemiBold,
                                          state == RecordingState::Recording ? WindowPalette::ink() : WindowPalette::attentionText(),
                                          true));
    texts->addWidget(WindowPalette::label(CaptureBanners::subtitle(*status.recordingStartedAt, now), 10.5, QFont::Normal,
                                          WindowPalette::ink2(), true));
    main->addLayout(texts, 1);
    column->addLayout(main);
    // The sidebar is narrow: the buttons get a row of their own.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* discard = bannerButton(QStringLiteral("Discard"), frame);
    QPushButton* stop = bannerButton(QStringLiteral("Stop && save"), frame);
    buttons->addWidget(discard);
    buttons->addWidget(stop);
    column->addLayout(buttons);
    CaptureControlling* capture = m_capture;
    if (capture) {
        connect(discard, &QPushButton::clicked, capture, &CaptureControlling::discardCurrent);
        connect(stop, &QPushButton::clicked, capture, &CaptureControlling::toggleManual);
    }
    if (state == RecordingState::StillRecording && status.silencePrompt) {
        column->addWidget(WindowPalette::label(CaptureBanners::silencePromptDetail(*status.silencePrompt, now), 10.5,
                                               QFont::Normal, WindowPalette::ink2(), true));
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton* keep = bannerButton(QStringLiteral("Keep recording"), frame);
        row->addWidget(keep);
        if (capture) connect(keep, &QPushButton::clicked, capture, &CaptureControlling::keepRecordingAfterSilence);
        column->addLayout(row);
    }
    if (state == RecordingState::SystemChannelSilent) {
        column->addWidget(WindowPalette::label(CaptureBanners::systemChannelSilentText(), 10.5, QFont::Normal,
                                               WindowPalette::ink2(), true));
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        QPushButton* open = bannerButton(QStringLiteral("Open Settings"), frame);
        row->addWidget(open);
        if (capture) connect(open, &QPushButton::clicked, capture, &CaptureControlling::openSystemAudioSettings);
        column->addLayout(row);
    }
    return frame;
}

QWidget* BannerArea::audioServerBanner(const CaptureStatus& status) {
    const QColor orange = WindowPalette::attention();
    QWidget* frame = bannerFrame(orange);
    auto* column = static_cast<QVBoxLayout*>(frame->layout());
    auto* main = new QHBoxLayout;
    main->setSpacing(7);
    const QColor title = WindowPalette::attentionText();
    main->addWidget(WindowPalette::label(QStringLiteral("\u26A0"), 11, QFont::Normal, title), 0, Qt::AlignTop);
    main->addWidget(WindowPalette::label(CaptureBanners::audioServerTitle(), 11.5, QFont::DemiBold, title, true), 1);
    column->addLayout(main);
    column->addWidget(WindowPalette::label(CaptureBanners::audioServerHint(status.audioServerStuckSince), 10.5,
                                           QFont::Normal, WindowPalette::ink2(), true));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* dismiss = bannerButton(QStringLiteral("Dismiss"), frame);
    QPushButton* copy = bannerButton(QStringLiteral("Copy command"), frame);
    buttons->addWidget(dismiss);
    buttons->addWidget(copy);
    column->addLayout(buttons);
    if (m_capture) {
        connect(dismiss, &QPushButton::clicked, m_capture, &CaptureControlling::dismissAudioServerAlert);
        connect(copy, &QPushButton::clicked, m_capture, &CaptureControlling::copyAudioServerFix);
    }
    return frame;
}

QWidget* BannerArea::processingRow() {
    QWidget* frame = bannerFrame(WindowPalette::bgSoft());
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, WindowPalette::bgSoft());
    frame->setPalette(p);
    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    row->addWidget(bannerSpinner(frame));
    row->addWidget(WindowPalette::label(QStringLiteral("Processing a recording..."), 11.5, QFont::Normal, WindowPalette::ink2()));
    row->addStretch(1);
    static_cast<QVBoxLayout*>(frame->layout())->addLayout(row);
    return frame;
}

QWidget* BannerArea::pullRow(const ModelPullProgress& progress, PullSource source) {
    QWidget* frame = bannerFrame(WindowPalette::bgSoft());
    QPalette p = frame->palette();
    p.setColor(QPalette::Window, WindowPalette::bgSoft());
    frame->setPalette(p);
    auto* column = static_cast<QVBoxLayout*>(frame->layout());
    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    DownloadBar* spinner = bannerSpinner(frame);
    const bool failed = progress.phase == ModelPullProgress::Phase::Failed;
    // A download that is over, failed ones included, may stay up for good.
    spinner->setStill(progress.phase == ModelPullProgress::Phase::Done || failed);
    row->addWidget(spinner);
    const QString title = CaptureBanners::pullTitle(progress, source);
    row->addWidget(WindowPalette::label(title, 11.5, QFont::Medium, WindowPalette::ink(), true), 1);
    column->addLayout(row);
    // The sidebar is narrow: the status gets a line of its own, after the
    // model's name (both rows share their titles).
    column->addWidget(new BannerPullStatus(progress.model, progress.line));
    // A failed download has nothing to show a share of: the bytes that came
    // may all have been thrown away.
    if (progress.total > 0 && !failed) {
        auto* bar = new DownloadBar(frame);
        bar->setRange(0, 1000);
        bar->setValue(int(qMin<double>(1.0, double(progress.completed) / double(progress.total)) * 1000));
        bar->setFixedHeight(6);
        bar->setAccessibleName(title);
        column->addWidget(bar);
    }
    return frame;
}

#include "moc_BannerArea.cpp"
