#pragma once

#include "EchoBlockFilter.h"
#include "EchoChannel.h"
#include "EchoLag.h"

#include <cstddef>
#include <optional>
#include <vector>

// The adaptive filter that subtracts the echo path from the channel (a
// normalised least-mean-squares filter of EchoCanceller::taps on the
// reference moved along its lag), and the double talk it holds still for.
namespace EchoFilter {

// Double talk is judged per block of 10 ms.
inline constexpr size_t talkBlock = 160;
// The reference is staged a stage at a time, and the echo path's gain is
// followed per stage.
inline constexpr size_t stage = 16000;
static_assert(stage % talkBlock == 0);
// The filter looks a little before the measured lag: a followed drift is
// off by a sample or two either way, and the codec of the recording smears
// the echo's onset ahead of its peak; what arrives before the filter's
// first tap it cannot remove.
inline constexpr int lead = 48;
// Double talk (Geigel's detector): a block of 10 ms whose peak in the
// channel is above the threshold times the reference's peak over the
// filter's reach carries a voice of the channel's own. The filter holds its
// weights then and for 30 ms after, so that voice never pulls the weights
// away from the echo path. The threshold is 1.5 times the measured echo path
// gain: a peak 3.5 dB above the expected echo is not echo (measured in
// bench/echo_canceller_bench: 1.0 froze on the echo's own reverberation,
// 2.0 let the owner's quieter words through to the residual stage).
inline constexpr float talkMargin = 1.5f;
inline constexpr double step = 0.5;

// The channel's energy before and after the filter over the blocks where the
// reference speaks alone.
struct AloneEnergy {
    double in = 0;
    double out = 0;
};

// One block of a pass: the energy of the filter's echo estimate and of what
// is left, and whether Geigel's detector heard a voice of the channel's own.
struct Block {
    double echo = 0;
    double left = 0;
    bool loud = false;
};

// How one pass of the filter runs and what it reports.
struct Pass {
    // Double talk by Geigel's detector at this threshold, or as found before, per block.
    std::optional<float> talkThreshold;
    // The same per stage, the echo path's gain as it changes over the call,
    // times the margin; when given, it stands for talkThreshold.
    const std::vector<float>* talkThresholds = nullptr;
    const std::vector<bool>* talk = nullptr;
    bool adapt = true;
    double step = EchoFilter::step;
    std::vector<float> weights;  // where the filter starts; empty: at zero
    // Each filled when given: per block, whether the reference is active and
    // the channel has no voice of its own; the energies there; the weights
    // that removed the most echo over a quarter of a second of such blocks
    // (else the last ones); every block's energies.
    std::vector<bool>* referenceAlone = nullptr;
    AloneEnergy* alone = nullptr;
    std::vector<float>* settled = nullptr;
    std::vector<Block>* blocks = nullptr;
};

// The first `n` samples of the channel without what the filter makes of the
// reference moved along `track`, to `out` a stage at a time; adaptation
// holds during double talk.
void run(const EchoChannel& mic, const EchoChannel& ref, const EchoLag::Track& track, size_t n, Pass& pass,
         EchoSink& out);

// Double talk per block, found with a filter that has learnt the echo path:
// what is left after its estimate outweighs a share of that estimate, or
// Geigel's detector hears a voice; held for a few blocks after.
std::vector<bool> talk(const std::vector<Block>& blocks);

// The same pass with the long filter in the frequency domain, from what
// `filter` has learnt: from the call's start, over its first `until`
// samples when given. It reads the talk, adapt, referenceAlone and alone
// of `pass`.
void runBlocks(const EchoChannel& mic, const EchoChannel& ref, const EchoLag::Track& track, size_t n, Pass& pass,
               EchoBlockFilter& filter, EchoSink& out, size_t until = 0, const std::vector<float>* gains = nullptr);

// <mic, x> / <x, x> over the overlap of the channel and the moved reference.
float pathGain(const EchoChannel& mic, const EchoChannel& ref, int lag, size_t n);
// The echo path's gain per stage of the call, <mic, x> / <x, x> over the
// stages around it (five seconds): a loudness normalisation of either
// channel changes it over the call by a factor of several. A stage without
// enough reference around it takes the whole call's gain.
std::vector<float> pathGains(const EchoChannel& mic, const EchoChannel& ref, const EchoLag::Track& track, size_t n);

}  // namespace EchoFilter
