#include "DesktopPermissions.h"

#include "AudioServer.h"
#include "CaptureControlling.h"
#include "X11KeyTap.h"

#include <QPointer>
#include <algorithm>

bool DesktopPermissions::listsMicrophone(AudioServer& server, std::chrono::milliseconds connectWait) {
    if (!server.isConnected() && !server.waitUntilConnected(connectWait)) return false;
    const std::vector<AudioDeviceRecord> sources = server.sources();
    return std::any_of(sources.begin(), sources.end(), [](const AudioDeviceRecord& s) { return !s.isMonitor; });
}

bool DesktopPermissions::listsOutputMonitor(AudioServer& server, std::chrono::milliseconds connectWait) {
    if (!server.isConnected() && !server.waitUntilConnected(connectWait)) return false;
    const std::vector<AudioDeviceRecord> sources = server.sources();
    return std::any_of(sources.begin(), sources.end(), [](const AudioDeviceRecord& s) { return s.isMonitor; });
}

DesktopPermissions DesktopPermissions::system(CaptureControlling* capture) {
    DesktopPermissions permissions;
    permissions.microphone = [] { return listsMicrophone(AudioServer::shared(), std::chrono::milliseconds(1500)); };
    permissions.systemAudio = [] { return listsOutputMonitor(AudioServer::shared(), std::chrono::milliseconds(1500)); };
    permissions.keysUnavailable = [] { return X11KeyTap::unavailableReason(); };
    QPointer<CaptureControlling> controller(capture);
    permissions.openSoundSettings = [controller] {
        if (controller) controller->openSystemAudioSettings();
    };
    return permissions;
}

std::optional<QString> DesktopPermissions::keysReasonInsteadOfButton() const {
    if (env.value(QStringLiteral("WAYLAND_DISPLAY")).value_or(QString()).isEmpty() || !keysUnavailable) return std::nullopt;
    return keysUnavailable();
}
