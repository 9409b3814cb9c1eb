#pragma once

#include "MicCapturing.h"
#include "Settings.h"

#include <QString>

#include <memory>
#include <optional>

// Which microphone recorder a call uses: the direct stream on the default
// input ("hal", the default) or the simpler engine recorder ("engine").
enum class MicCapturePath { engine, hal };

namespace MicCapturePaths {
inline constexpr MicCapturePath allCases[] = {MicCapturePath::engine, MicCapturePath::hal};
MicCapturePath parse(const std::optional<QString>& text);
MicCapturePath current(const Settings& defaults);
QString rawValue(MicCapturePath path);
QString settingsLabel(MicCapturePath path);
// A new recorder for one recording; the direct one takes its gap fill from the defaults.
std::shared_ptr<MicCapturing> makeRecorder(MicCapturePath path, const Settings& defaults = Settings::standard());
}  // namespace MicCapturePaths
