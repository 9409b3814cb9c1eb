#pragma once

#include "CaptureControlling.h"

#include <QDateTime>
#include <QString>
#include <optional>

// A local model download as the banner area shows it.
struct ModelPullProgress {
    enum class Phase { Preparing, Downloading, Finishing, Done, Failed };
    QString model;
    Phase phase = Phase::Preparing;
    quint64 completed = 0;
    quint64 total = 0;
    QString line;  // the status text on the right
    bool operator==(const ModelPullProgress&) const = default;
};

// Whose download a pull row shows: the local language model's (Ollama) or a
// speech model's (the model hub); each has a row of its own, in this order.
enum class PullSource { LanguageModel, SpeechModel };

// Which banner the sidebar shows and its texts, from the capture state.
namespace CaptureBanners {

enum class Kind { None, Recording, AudioServer, Processing };
enum class RecordingState { Recording, Stalled, StillRecording, SystemChannelSilent };

// A running recording hides the audio-server banner and the processing row.
Kind kind(const CaptureStatus& status);
RecordingState recordingState(const CaptureStatus& status);
QString title(RecordingState state, const std::optional<QString>& label);
QString elapsedText(const QDateTime& start, const QDateTime& now);
QString silencePromptDetail(const SilencePrompt& prompt, const QDateTime& now);
// The pull row's title; a speech model's row speaks of the speech model.
QString pullTitle(const ModelPullProgress& progress, PullSource source = PullSource::LanguageModel);
// "since 14:05 · 12m"
QString subtitle(const QDateTime& start, const QDateTime& now);
QString audioServerTitle();
QString audioServerHint(const std::optional<QDateTime>& since);
QString systemChannelSilentText();
// Hour and minute, two digits each, in the locale's hour cycle.
QString hourMinute(const QDateTime& moment);

}  // namespace CaptureBanners
