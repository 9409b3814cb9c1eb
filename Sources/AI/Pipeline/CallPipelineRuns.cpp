#include "CallPipelineRuns.h"

#include <atomic>

namespace {
std::atomic<CallPipelineRuns*> registeredCallPipelineRuns{nullptr};
}

CallPipelineRuns* CallPipelineRuns::registered() { return registeredCallPipelineRuns.load(); }

void CallPipelineRuns::registerImplementation(CallPipelineRuns* implementation) {
    registeredCallPipelineRuns.store(implementation);
}
