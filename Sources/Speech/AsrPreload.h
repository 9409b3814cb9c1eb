#pragma once

#include "AsrWarmUpLane.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Loads the dictation's Parakeet lanes whose models are on disk, in the
// background: once at start-up and again whenever a settings change brings a
// new model tag. It never downloads a model; a Whisper tag loads nothing.
namespace AsrPreload {

// Loads the tag's lanes that pass the disk test; one (lane, milliseconds)
// per lane it loaded (the transcriber's preloadParakeetLanes).
using PreloadLanes = std::function<std::vector<std::pair<AsrWarmUpLane, qint64>>(
    const QString& tag, const std::function<bool(AsrWarmUpLane)>& isOnDisk)>;

// The disk test of a lane: its model file exists or its server's port is set.
// Replaceable (tests).
std::function<bool(AsrWarmUpLane)> isCached();
void setIsCached(std::function<bool(AsrWarmUpLane)> test);

// `current` when it differs from `previous` or there is none before.
std::optional<QString> tagIfChanged(const std::optional<QString>& previous, const QString& current);
std::vector<AsrWarmUpLane> lanes(const QString& tag, const std::function<bool(AsrWarmUpLane)>& isOnDisk);

// One pass for the tag: nothing when it is the last pass's tag or no lane is
// on disk; else the load runs on a thread of its own and logs each lane.
void preload(const QString& tag, const PreloadLanes& preloadLanes);
// A pass for `currentTag()`, then a pass after every settings change (the
// observer is registered once per process).
void start(const std::function<QString()>& currentTag, const PreloadLanes& preloadLanes);

// Forgets the last tag and drops the observer (tests).
void reset();

}  // namespace AsrPreload
