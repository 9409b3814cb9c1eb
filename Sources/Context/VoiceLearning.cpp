#include "VoiceLearning.h"

#include <atomic>

namespace {
std::atomic<VoiceLearning*> liveVoiceLearner{nullptr};
}

VoiceLearning* VoiceLearning::live() { return liveVoiceLearner.load(std::memory_order_acquire); }

void VoiceLearning::setLive(VoiceLearning* learner) { liveVoiceLearner.store(learner, std::memory_order_release); }
