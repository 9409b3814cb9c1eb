#pragma once

#include "SilencePrompt.h"

#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QObject>
#include <QString>
#include <optional>


// What the windows and the tray show of call capture.
struct CaptureStatus {
    std::optional<QString> recordingLabel;  // present while recording
    std::optional<QDateTime> recordingStartedAt;
    std::optional<SilencePrompt> silencePrompt;
    bool audioServerStuck = false;
    std::optional<QDateTime> audioServerStuckSince;
    bool startPending = false;
    bool pipelineBusy = false;
    bool autoRecord = false;
    bool captureStalled = false;
    bool systemChannelSilent = false;
    bool operator==(const CaptureStatus&) const = default;
};

// The capture controller as the tray and the main window use it. `changed`
// is emitted on the GUI thread after any field of status() changed.
class CaptureControlling : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The command that restarts a hung audio server: PipeWire's when its
    // socket is in the runtime folder, else PulseAudio's.
    static QString audioServerFixCommand(bool pipewire) {
        return pipewire ? QStringLiteral("systemctl --user restart pipewire pipewire-pulse")
                        : QStringLiteral("systemctl --user restart pulseaudio");
    }
    static QString audioServerFixCommand() {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        return audioServerFixCommand(!runtime.isEmpty() && QFile::exists(runtime + QStringLiteral("/pipewire-0")));
    }
    // Clears the clipboard, then leaves audioServerFixCommand() on it alone.
    static void putFixOnClipboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear(QClipboard::Clipboard);
        clipboard->setText(audioServerFixCommand(), QClipboard::Clipboard);
    }

    virtual CaptureStatus status() const = 0;
    virtual void toggleManual() = 0;
    virtual void keepRecordingAfterSilence() = 0;
    virtual void discardCurrent() = 0;
    virtual void openSystemAudioSettings() = 0;
    virtual void dismissAudioServerAlert() = 0;
    // Replaces the clipboard's content with audioServerFixCommand() alone.
    virtual void copyAudioServerFix() = 0;
    virtual void setAutoRecord(bool on) = 0;
    // Files a recording in progress at once and stops the detector.
    virtual void shutdown() = 0;

signals:
    void changed();
};
