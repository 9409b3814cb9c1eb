#pragma once

#include "AIEngine.h"
#include "Env.h"
#include "Settings.h"

#include <memory>

// Builds the analysis engine that AnalysisEngineChoice::current() names, a
// new one on every call: the call's speech minutes choose the cloud model
// (the note's `duration` in minutes, 0 when it cannot be read). "claudeCLI"
// gives the Claude tool inside its fallback chain.
namespace AnalysisEngineFactory {

std::unique_ptr<AIEngine> engine(double speechMinutes, const Env& env, const Settings& defaults);

}  // namespace AnalysisEngineFactory
