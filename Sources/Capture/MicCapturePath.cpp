#include "MicCapturePath.h"

#include "HALMicRecorder.h"
#include "MicRecorder.h"

namespace MicCapturePaths {

MicCapturePath parse(const std::optional<QString>& text) {
    if (!text) return MicCapturePath::hal;
    return text->trimmed().toLower() == QLatin1String("engine") ? MicCapturePath::engine : MicCapturePath::hal;
}

MicCapturePath current(const Settings& defaults) { return parse(defaults.string(QStringLiteral("micCapturePath"))); }

QString rawValue(MicCapturePath path) {
    return path == MicCapturePath::engine ? QStringLiteral("engine") : QStringLiteral("hal");
}

QString settingsLabel(MicCapturePath path) {
    return path == MicCapturePath::engine ? QStringLiteral("Audio engine") : QStringLiteral("PulseAudio direct");
}

std::shared_ptr<MicCapturing> makeRecorder(MicCapturePath path, const Settings& defaults) {
    if (path == MicCapturePath::engine) return MicRecorder::make();
    return HALMicRecorder::make(HALMicRecorder::currentFill(defaults));
}

}  // namespace MicCapturePaths
