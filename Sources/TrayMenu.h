#pragma once

#include "CaptureControlling.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <optional>

// The tray menu as rows, from the capture and dictation state: what shows,
// in which order, with which shortcut. The tray widget turns rows into
// actions; tests read them directly.
namespace TrayMenu {

enum class Item {
    Header, SilenceText, KeepRecording, AudioStuckText, CopyFix, Open, Settings, CheckUpdates, WelcomeTour,
    StartingText, StopRecording, StartRecording, AutoRecord, DictationText, EnableDictation, Cleanup, Quit, Separator
};

enum class Icon { Dot, Working, Warning, RecordingDot };

struct Inputs {
    CaptureStatus capture;
    bool hotkeyActive = false;
    bool cleanupEnabled = false;
    bool onboardingDone = false;
    std::optional<QString> version;  // none: "dev"
};

struct Row {
    Item item;
    QString text;
    bool enabled = true;            // false for lines of text
    std::optional<bool> checked;    // toggles
    QKeySequence shortcut;
    bool operator==(const Row&) const = default;
};

QList<Row> rows(const Inputs& inputs);
Icon icon(const CaptureStatus& status);

}  // namespace TrayMenu
