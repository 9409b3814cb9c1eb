#include "DesktopPermissions.h"

#include "AudioServer.h"
#include "CaptureControlling.h"
#include "SoundSettingsProgram.h"
#include "X11KeyTap.h"

#include <QPointer>
#include <algorithm>

namespace {

// A source of the kind asked for: a sink's monitor, or a real input.
bool desktopListsSource(AudioServer& server, std::chrono::milliseconds connectWait, bool monitor) {
    if (!server.isConnected() && !server.waitUntilConnected(connectWait)) return false;
    const std::vector<AudioDeviceRecord> sources = server.sources();
    return std::any_of(sources.begin(), sources.end(), [monitor](const AudioDeviceRecord& s) { return s.isMonitor == monitor; });
}

}  // namespace

bool DesktopPermissions::listsMicrophone(AudioServer& server, std::chrono::milliseconds connectWait) {
    return desktopListsSource(server, connectWait, false);
}

bool DesktopPermissions::listsOutputMonitor(AudioServer& server, std::chrono::milliseconds connectWait) {
    return desktopListsSource(server, connectWait, true);
}

DesktopPermissions DesktopPermissions::system(CaptureControlling* capture) {
    DesktopPermissions permissions;
    permissions.microphone = [] { return listsMicrophone(AudioServer::shared(), std::chrono::milliseconds(1500)); };
    permissions.systemAudio = [] { return listsOutputMonitor(AudioServer::shared(), std::chrono::milliseconds(1500)); };
    permissions.keysUnavailable = [] { return X11KeyTap::unavailableReason(); };
    QPointer<CaptureControlling> controller(capture);
    permissions.openSoundSettings = [controller] {
        if (!SoundSettingsProgram::find()) return false;
        if (controller) controller->openSystemAudioSettings();
        return true;
    };
    return permissions;
}

std::optional<QString> DesktopPermissions::keysReasonInsteadOfButton() const {
    if (env.value(QStringLiteral("WAYLAND_DISPLAY")).value_or(QString()).isEmpty() || !keysUnavailable) return std::nullopt;
    return keysUnavailable();
}
