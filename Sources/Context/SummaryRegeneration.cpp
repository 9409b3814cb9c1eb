#include "SummaryRegeneration.h"

#include <atomic>

namespace {
std::atomic<SummaryRegeneration*> sharedSummaryPipeline{nullptr};
}

SummaryRegeneration* SummaryRegeneration::shared() { return sharedSummaryPipeline.load(std::memory_order_acquire); }

void SummaryRegeneration::setShared(SummaryRegeneration* pipeline) {
    sharedSummaryPipeline.store(pipeline, std::memory_order_release);
}
