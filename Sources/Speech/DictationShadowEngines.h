#pragma once

#include "ShadowCompare.h"

// The dictation shadow's recognisers: the program's one DictationTranscriber
// for the local engines and the cloud service.
namespace DictationShadowEngines {

ShadowCompare::DictationEngines standard();

}  // namespace DictationShadowEngines
