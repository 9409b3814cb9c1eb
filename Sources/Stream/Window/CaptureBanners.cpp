#include "CaptureBanners.h"

#include "NoteRowDelegate.h"

namespace CaptureBanners {

Kind kind(const CaptureStatus& status) {
    if (status.recordingStartedAt) return Kind::Recording;
    if (status.audioServerStuck) return Kind::AudioServer;
    if (status.pipelineBusy) return Kind::Processing;
    return Kind::None;
}

RecordingState recordingState(const CaptureStatus& status) {
    if (status.captureStalled) return RecordingState::Stalled;
    if (status.silencePrompt) return RecordingState::StillRecording;
    if (status.systemChannelSilent) return RecordingState::SystemChannelSilent;
    return RecordingState::Recording;
}

QString title(RecordingState state, const std::optional<QString>& label) {
    switch (state) {
    case RecordingState::Recording:
        return QStringLiteral("Recording ") + (label ? QString(*label).remove(QStringLiteral("Call ")) : QString());
    case RecordingState::Stalled: return QStringLiteral("Recording stalled, no audio coming in");
    case RecordingState::StillRecording: return QStringLiteral("Still recording? Nobody has spoken");
    case RecordingState::SystemChannelSilent: return QStringLiteral("Only your microphone is recording");
    }
    return {};
}

QString hourMinute(const QDateTime& moment) { return NoteRowDelegate::hourMinute(moment); }

QString elapsedText(const QDateTime& start, const QDateTime& now) {
    const qint64 s = start.secsTo(now);
    const qint64 m = s > 0 ? s / 60 : 0;
    if (m >= 60) return QStringLiteral("%1h %2m").arg(m / 60).arg(m % 60);
    return QStringLiteral("%1m").arg(m);
}

QString subtitle(const QDateTime& start, const QDateTime& now) {
    return QStringLiteral("since ") + hourMinute(start) + QStringLiteral(" \u00B7 ") + elapsedText(start, now);
}

QString silencePromptDetail(const SilencePrompt& prompt, const QDateTime& now) {
    const qint64 s = prompt.silentSince.secsTo(now);
    const qint64 m = s > 0 ? s / 60 : 0;
    QString text = QStringLiteral("Silent for %1 min.").arg(m);
    if (!prompt.autoStopAt)
        text += QStringLiteral(" You started this one, so it keeps going until you stop it.");
    else
        text += QStringLiteral(" Stops and saves at ") + hourMinute(*prompt.autoStopAt) + QStringLiteral(" unless you keep it.");
    return text;
}

QString pullTitle(const ModelPullProgress& progress, PullSource source) {
    const bool speech = source == PullSource::SpeechModel;
    switch (progress.phase) {
    case ModelPullProgress::Phase::Done: return speech ? QStringLiteral("Speech model ready") : QStringLiteral("Local AI model ready");
    case ModelPullProgress::Phase::Failed:
        return speech ? QStringLiteral("Speech model could not be downloaded") : QStringLiteral("Local AI model could not be downloaded");
    default:
        return speech ? QStringLiteral("Setting up the speech model (one time)")
                      : QStringLiteral("Setting up the local AI model (one time)");
    }
}

QString audioServerTitle() { return QStringLiteral("The audio server is not responding"); }

QString audioServerHint(const std::optional<QDateTime>& since) {
    QString text = QStringLiteral("Calls are not being recorded");
    if (since) text += QStringLiteral(" since ") + hourMinute(*since);
    return text + QStringLiteral(". Run ") + CaptureControlling::audioServerFixCommand() +
           QStringLiteral(" in a terminal, then start again.");
}

QString systemChannelSilentText() {
    return QStringLiteral("The other person is not being captured. Check in the sound settings that the call plays "
                          "through the default output.");
}

}  // namespace CaptureBanners
