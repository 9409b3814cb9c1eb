#include "CleanupRestartPolicy.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanupRestartPolicy, DelaysDoubleToSixteenSeconds) {
    const std::vector<std::pair<int, double>> table = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 16}, {40, 16}};
    for (const auto& [attempt, seconds] : table) EXPECT_EQ(CleanupRestartPolicy::delay(attempt), seconds) << attempt;
}

TEST(CleanupRestartPolicy, SixthExitWithinTheWindowIsRefused) {
    const QDateTime t0(QDate(2025, 1, 1), QTime(10, 0), QTimeZone::utc());
    struct Step {
        qint64 atSeconds;
        bool restart;
        int attempt;
    };
    // Five quick exits are restarted, the sixth is not; once the oldest fall
    // out of the 120 s window, exits are restarted again.
    const std::vector<Step> steps = {{0, true, 1},   {1, true, 2},   {3, true, 3},  {7, true, 4},
                                     {15, true, 5},  {31, false, 6}, {119, false, 7}, {120, false, 7},
                                     {239, true, 2}};
    CleanupRestartPolicy policy;
    for (const Step& step : steps) {
        EXPECT_EQ(policy.shouldRestart(t0.addSecs(step.atSeconds)), step.restart) << step.atSeconds;
        EXPECT_EQ(policy.attempt(), step.attempt) << step.atSeconds;
    }
    policy.succeeded();
    EXPECT_EQ(policy.attempt(), 0);
    EXPECT_TRUE(policy.shouldRestart(t0.addSecs(241)));
}

TEST(CleanupRestartPolicy, ExitsFarApartAreEachRestartedAfterOneSecond) {
    const QDateTime t0(QDate(2025, 1, 1), QTime(10, 0), QTimeZone::utc());
    CleanupRestartPolicy policy;
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(policy.shouldRestart(t0.addSecs(i * 121)));
        EXPECT_EQ(CleanupRestartPolicy::delay(policy.attempt()), 1);
    }
}

}  // namespace
