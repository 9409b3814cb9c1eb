#pragma once

#include "Env.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class AudioServer;
class CaptureControlling;

// What the desktop lets dictation and calls use, as the settings and the
// first-run window show it. Every check runs anew when called.
struct DesktopPermissions {
    // True when the audio server lists a microphone: a source that is not a
    // sink's monitor.
    std::function<bool()> microphone;
    // True when the audio server hands over what the speakers play: it lists
    // a sink's monitor.
    std::function<bool()> systemAudio;
    // Why the dictation keys cannot be read and typed in this session (they
    // need X11 with XTest and XInput 2); nothing when they can.
    std::function<std::optional<QString>()> keysUnavailable;
    // Opens the desktop's sound settings program; false when there is none
    // to open.
    std::function<bool()> openSoundSettings;
    // The session's environment: under Wayland no button can grant the keys.
    Env env = Env::process();

    // The checks of this desktop; the sound settings through the capture
    // controller when there is one.
    static DesktopPermissions system(CaptureControlling* capture);

    static bool listsMicrophone(AudioServer& server, std::chrono::milliseconds connectWait);
    static bool listsOutputMonitor(AudioServer& server, std::chrono::milliseconds connectWait);
    // The reason to show instead of a button: only a Wayland session, where
    // pressing could never change the answer.
    std::optional<QString> keysReasonInsteadOfButton() const;
};
