#pragma once

#include "EchoChannel.h"

#include <array>
#include <cstddef>
#include <vector>

// The canceller's residual stage: what the adaptive filter left of the echo,
// taken away band by band on spectra of the channel (frames of 512 samples
// every 256, 21 bands), and nothing else. Where the channel has a voice of
// its own, that voice keeps its level; where the remote side speaks alone,
// its echo goes deep; the channel's steady noise is left where no echo is.
namespace EchoResidual {

inline constexpr size_t bands = 21;
// The leak and the noise are measured per segment of two seconds.
inline constexpr size_t segmentFrames = 125;

// Per segment and band, in the powers of the bands' bins: the channel's
// steady noise in what the filter left, and the leak, what the filter left
// of the echo against its estimate (-1 where nothing tells).
struct Measure {
    std::vector<std::array<float, bands>> noise;
    std::vector<std::array<float, bands>> leak;
};

// `cleaned`, what the filter left of the channel `mic`; `talk` marks, per
// block of the filter (EchoFilter::talkBlock), where the channel has a
// voice of its own.
Measure measure(const EchoChannel& mic, const EchoChannel& cleaned, const std::vector<bool>& talk);
// What the filter left of the echo in `cleaned` lowered; a call where
// nothing tells the leak is left as the filter made it.
void suppress(const EchoChannel& mic, EchoOutput& cleaned, const std::vector<bool>& talk);

}  // namespace EchoResidual
