#include "PeoplePagesChanges.h"

#include <atomic>

namespace PeoplePagesChanges {
namespace {
std::atomic<quint64> peoplePagesWrites{0};
}

void bump() { peoplePagesWrites.fetch_add(1, std::memory_order_acq_rel); }

quint64 count() { return peoplePagesWrites.load(std::memory_order_acquire); }

}  // namespace PeoplePagesChanges
