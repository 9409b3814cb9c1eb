#include "TrayMenu.h"

namespace TrayMenu {

QList<Row> rows(const Inputs& in) {
    const CaptureStatus& c = in.capture;
    const bool recording = c.recordingLabel.has_value();
    QList<Row> out;
    auto text = [&out](Item item, const QString& t) { out.append(Row{item, t, false, std::nullopt, {}}); };
    auto button = [&out](Item item, const QString& t, const QKeySequence& key = {}) {
        out.append(Row{item, t, true, std::nullopt, key});
    };
    auto separator = [&out] { out.append(Row{Item::Separator, {}, false, std::nullopt, {}}); };

    if (recording)
        text(Item::Header, QStringLiteral("Recording: ") + *c.recordingLabel);
    else
        text(Item::Header, QStringLiteral("Quillory ") + in.version.value_or(QStringLiteral("dev")));
    if (c.silencePrompt) {
        text(Item::SilenceText, QStringLiteral("Still recording? Nobody has spoken"));
        button(Item::KeepRecording, QStringLiteral("Keep Recording"));
    }
    if (c.audioServerStuck && !recording) {
        text(Item::AudioStuckText, QStringLiteral("Audio server stuck: run ") + CaptureControlling::audioServerFixCommand());
        button(Item::CopyFix, QStringLiteral("Copy Fix Command"));
    }
    separator();
    button(Item::Open, QStringLiteral("Open Quillory"), QKeySequence(QStringLiteral("Ctrl+O")));
    button(Item::Settings, QStringLiteral("Settings..."), QKeySequence(QStringLiteral("Ctrl+,")));
    button(Item::CheckUpdates, QStringLiteral("Check for Updates"));
    if (!in.onboardingDone) button(Item::WelcomeTour, QStringLiteral("Welcome Tour"));
    if (recording)
        button(Item::StopRecording, QStringLiteral("Stop Recording"), QKeySequence(QStringLiteral("Ctrl+R")));
    else if (c.startPending)
        text(Item::StartingText, QStringLiteral("Starting recording..."));
    else
        button(Item::StartRecording, QStringLiteral("Start Recording"), QKeySequence(QStringLiteral("Ctrl+R")));
    out.append(Row{Item::AutoRecord, QStringLiteral("Auto-record calls"), true, c.autoRecord, {}});
    separator();
    if (in.hotkeyActive)
        text(Item::DictationText, QStringLiteral("Dictate anywhere: hold fn or ctrl+space"));
    else
        button(Item::EnableDictation, QStringLiteral("Enable Dictation (needs X11)"));
    out.append(Row{Item::Cleanup, QStringLiteral("AI cleanup of dictations"), true, in.cleanupEnabled, {}});
    separator();
    button(Item::Quit, QStringLiteral("Quit Quillory"), QKeySequence(QStringLiteral("Ctrl+Q")));
    return out;
}

Icon icon(const CaptureStatus& status) {
    if (status.recordingLabel) return Icon::RecordingDot;
    if (status.audioServerStuck) return Icon::Warning;
    if (status.pipelineBusy) return Icon::Working;
    return Icon::Dot;
}

}  // namespace TrayMenu
