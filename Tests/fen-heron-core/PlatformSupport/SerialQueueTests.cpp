#include "SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(SerialQueue, RunsTasksInOrderAndSyncWaits) {
    SerialQueue queue(QStringLiteral("order"));
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        queue.async([&seen, i] { seen.push_back(i); });
    queue.sync([&] { seen.push_back(100); });
    ASSERT_EQ(seen.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("task failed"); }), std::runtime_error);
}

// Destroyed while its worker waits for a delayed task: the delayed task is
// dropped and the worker does not touch the freed schedule (ASan run).
TEST(SerialQueue, DestroyedWhileWaitingForADelayedTask) {
    std::atomic<int> ran{0};
    for (int round = 0; round < 50; ++round) {
        SerialQueue queue(QStringLiteral("delayed"));
        queue.asyncAfter(10s, [&] { ++ran; });
        queue.sync([] {});  // the worker is now waiting for the deadline
    }
    EXPECT_EQ(ran.load(), 0);
}

}  // namespace
