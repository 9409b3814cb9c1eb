#pragma once

#include "CaptureBanners.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

class CaptureControlling;
class QVBoxLayout;

// The sidebar's banners under the filter chips: the model-download rows (the
// language model's, then a speech model's), then at most one of the recording
// banner, the audio-server banner and the processing row. Redrawn on every capture change and every 30 s while a
// recording runs.
class BannerArea : public QWidget {
    Q_OBJECT
public:
    BannerArea(CaptureControlling* capture, std::function<QDateTime()> now, QWidget* parent = nullptr);

    void setPullProgress(const std::optional<ModelPullProgress>& progress,
                         PullSource source = PullSource::LanguageModel);
    void rebuild();

    CaptureBanners::Kind shownKind() const { return m_shown; }

private:
    QWidget* recordingBanner(const CaptureStatus& status);
    QWidget* audioServerBanner(const CaptureStatus& status);
    QWidget* processingRow();
    QWidget* pullRow(const ModelPullProgress& progress, PullSource source);

    CaptureControlling* m_capture;
    std::function<QDateTime()> m_now;
    std::optional<ModelPullProgress> m_pulls[2];
    QVBoxLayout* m_layout;
    QTimer m_tick;
    CaptureBanners::Kind m_shown = CaptureBanners::Kind::None;
};
