#pragma once

#include "OnboardingWindow.h"

// The first-run window's model step over the program's own speech roads:
// what dictation and calls use (the dictation transcriber's and the call
// pipeline's choices), the model hub's sizes and downloads, and the
// dictation model's first load.
namespace OnboardingSpeech {
SpeechSetup::Choice choice(const Settings& settings, const Env& env);
// Sets the speech members of `services` from its settings and environment.
void fill(OnboardingWindow::Services& services);
}  // namespace OnboardingSpeech
