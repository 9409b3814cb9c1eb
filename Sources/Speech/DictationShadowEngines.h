#pragma once

#include "ShadowCompare.h"

class DictationTranscriber;

// The dictation shadow's recognisers: the program's one DictationTranscriber
// for the local engines and the cloud service.
namespace DictationShadowEngines {

ShadowCompare::DictationEngines standard();
// Over a transcriber of the caller's, which must outlive the engines' use.
ShadowCompare::DictationEngines over(DictationTranscriber& transcriber);

}  // namespace DictationShadowEngines
