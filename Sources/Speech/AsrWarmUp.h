#pragma once

#include "AsrDecodeLane.h"
#include "AsrWarmUpLane.h"
#include "AsrWarmUpRun.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// Keeps the dictation's loaded models resident while the key is held: every
// 5 s half a second of silence is decoded on each loaded lane of the tag. It
// never loads a model; a Whisper tag has no lanes and no warm-up.
namespace AsrWarmUp {

using Lanes = std::vector<std::shared_ptr<AsrDecodeLane>>;
// Waits `seconds`; false when the stop came first.
using Sleep = std::function<bool(double seconds, std::stop_token stop)>;

std::vector<AsrWarmUpLane> lanes(const QString& tag);

// The run that warms the tag's lanes: the live one when a run is under way,
// else a new one with its loop on a thread of its own; none without lanes.
// `loadedLanes` lists the tag's loaded lanes (the transcriber's
// loadedLanesToWarm).
std::shared_ptr<AsrWarmUpRun> fire(const QString& tag, std::function<Lanes()> loadedLanes);

// The live run, or a new one (true) stored as the run under way.
std::pair<std::shared_ptr<AsrWarmUpRun>, bool> claim();

// Cycles while the run is live: no lane or no successful decode skips it.
void loop(const std::shared_ptr<AsrWarmUpRun>& run, const std::function<Lanes()>& lanes, double interval,
          const Sleep& sleep, std::stop_token stop);
// How many of the loaded lanes decoded the silence; errors are dropped.
int warm(const Lanes& lanes);
// Half a second of silence at 16 kHz.
const std::vector<float>& samples();
// A sleep that ends early on the stop.
bool sleepUnlessStopped(double seconds, std::stop_token stop);

}  // namespace AsrWarmUp
