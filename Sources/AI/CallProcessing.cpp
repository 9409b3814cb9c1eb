#include "CallProcessing.h"

#include <atomic>

namespace {
std::atomic<CallProcessing*> registeredCallProcessing{nullptr};
}

CallProcessing* CallProcessing::registered() { return registeredCallProcessing.load(); }

void CallProcessing::registerImplementation(CallProcessing* implementation) {
    registeredCallProcessing.store(implementation);
}
