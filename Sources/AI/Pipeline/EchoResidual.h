#pragma once

#include "EchoChannel.h"

#include <vector>

// The canceller's residual stage: what the adaptive filter left of the echo,
// taken away band by band on spectra of the channel.
namespace EchoResidual {

// What the filter left of the echo in `cleaned` lowered, from the channel
// `mic` it was made of; `talk` marks, per block of the filter
// (EchoFilter::talkBlock), where the channel has a voice of its own.
void suppress(const EchoChannel& mic, EchoOutput& cleaned, const std::vector<bool>& talk);

}  // namespace EchoResidual
