#include "CaptureDeviceWatch.h"
#include "StallTracker.h"
#include "SystemTapWatch.h"

#include <gtest/gtest.h>

namespace {

const QDateTime t0(QDate(2026, 1, 5), QTime(10, 0), QTimeZone::utc());
QDateTime at(double seconds) { return t0.addMSecs(qint64(seconds * 1000)); }

TEST(StallTracker, StallsCutAtMostOncePerMinute) {
    StallTracker tracker(t0);
    struct Step {
        double at;
        int64_t bytes;
        HealthAction action;
    };
    const Step steps[] = {
        {20.0, 0, HealthAction::healthy},
        {20.5, 0, HealthAction::cut},
        {30.5, 0, HealthAction::stalled},
        {80.5, 0, HealthAction::stalled},
        {81.6, 0, HealthAction::cut},
        {85.0, 10, HealthAction::healthy},
        {105.0, 10, HealthAction::healthy},
        {105.5, 5, HealthAction::stalled},  // shrinking is no growth
    };
    for (const Step& s : steps) EXPECT_EQ(tracker.observe(s.bytes, at(s.at)), s.action) << s.at;
    EXPECT_EQ(tracker.lastBytes, 10);
    tracker.reset(at(106));
    EXPECT_EQ(tracker.observe(1, at(107)), HealthAction::healthy);
    EXPECT_EQ(tracker.lastCut, at(81.6));
}

TEST(StallTracker, HealthActionTable) {
    EXPECT_EQ(StallTracker::healthAction(true, 100, 0), HealthAction::healthy);
    EXPECT_EQ(StallTracker::healthAction(false, 20, 0), HealthAction::healthy);
    EXPECT_EQ(StallTracker::healthAction(false, 20.01, 60), HealthAction::stalled);
    EXPECT_EQ(StallTracker::healthAction(false, 20.01, 60.01), HealthAction::cut);
}

TEST(SystemTapWatch, RebuildsAfterTwoStalledChecksAndThenGivesUp) {
    using V = SystemTapWatch::Verdict;
    struct Case {
        int restartsSoFar;
        V second;
    };
    for (const Case& c : {Case{2, V::restart}, Case{3, V::giveUp}, Case{0, V::restart}}) {
        SystemTapWatch watch;
        EXPECT_EQ(watch.observe(1000, 500, c.restartsSoFar), V::fine);
        EXPECT_EQ(watch.observe(1000, 900, c.restartsSoFar), V::fine);
        EXPECT_EQ(watch.stalledChecks, 1);
        EXPECT_EQ(watch.observe(1000, 1300, c.restartsSoFar), c.second);
        EXPECT_EQ(watch.stalledChecks, 0);
    }
}

TEST(SystemTapWatch, OnlyAStillSystemWithAGrowingMicCounts) {
    using V = SystemTapWatch::Verdict;
    SystemTapWatch watch;
    watch.observe(1000, 500, 0);
    EXPECT_EQ(watch.observe(1000, 500, 0), V::fine);  // both still
    EXPECT_EQ(watch.stalledChecks, 0);
    EXPECT_EQ(watch.observe(900, 600, 0), V::fine);  // shrinking system counts
    EXPECT_EQ(watch.stalledChecks, 1);
    EXPECT_EQ(watch.observe(1200, 700, 0), V::fine);  // system grew
    EXPECT_EQ(watch.stalledChecks, 0);
    EXPECT_EQ(watch.lastSystem, 1200);
    EXPECT_EQ(watch.lastMic, 700);
}

CaptureDeviceEvent overload(double seconds, const QString& device = QStringLiteral("Mic"),
                            CaptureDeviceSide side = CaptureDeviceSide::input) {
    return {CaptureDeviceEvent::Overload{}, side, device, seconds};
}

TEST(CaptureDeviceRowBuilder, FoldsOverloadsIntoOneSecondWindows) {
    CaptureDeviceRowBuilder builder;
    EXPECT_TRUE(builder.rows(overload(0.2)).empty());
    EXPECT_TRUE(builder.rows(overload(0.5)).empty());
    EXPECT_TRUE(builder.rows(overload(0.9)).empty());
    const auto rows = builder.rows(overload(1.3));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (CaptureDeviceRow{QStringLiteral("device-overload"),
                                         {{QStringLiteral("side"), QStringLiteral("input")},
                                          {QStringLiteral("seconds"), 0.2},
                                          {QStringLiteral("device"), QStringLiteral("Mic")},
                                          {QStringLiteral("count"), 3}}}));
    const auto flushed = builder.flush();
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].fields.value(QStringLiteral("seconds")).toDouble(), 1.3);
    EXPECT_EQ(flushed[0].fields.value(QStringLiteral("count")).toInt(), 1);
    EXPECT_EQ(builder.totals.overloadEvents, 4);
}

TEST(CaptureDeviceRowBuilder, WindowsCloseAtExactlyOneSecond) {
    CaptureDeviceRowBuilder early;
    early.rows(overload(2.0));
    EXPECT_TRUE(early.rows(overload(2.99, QStringLiteral("Other"))).empty());
    CaptureDeviceRowBuilder exact;
    exact.rows(overload(2.0));
    EXPECT_EQ(exact.rows(overload(3.0, QStringLiteral("Other"))).size(), 1u);
}

TEST(CaptureDeviceRowBuilder, RateAndDefaultDeviceRows) {
    CaptureDeviceRowBuilder builder;
    builder.rows(overload(0.0, QStringLiteral("Out"), CaptureDeviceSide::output));
    builder.rows(overload(0.0, QStringLiteral("In"), CaptureDeviceSide::input));
    builder.rows(overload(0.0, QStringLiteral("A"), CaptureDeviceSide::input));
    const auto rows =
        builder.rows({CaptureDeviceEvent::RateChange{44100.0, 48000.0}, CaptureDeviceSide::output, QStringLiteral("Out"), 3.125});
    ASSERT_EQ(rows.size(), 4u);
    // Closed windows first, ordered by start, side, then device name.
    EXPECT_EQ(rows[0].fields.value(QStringLiteral("device")).toString(), QStringLiteral("A"));
    EXPECT_EQ(rows[1].fields.value(QStringLiteral("device")).toString(), QStringLiteral("In"));
    EXPECT_EQ(rows[2].fields.value(QStringLiteral("device")).toString(), QStringLiteral("Out"));
    EXPECT_EQ(rows[3], (CaptureDeviceRow{QStringLiteral("device-rate-change"),
                                         {{QStringLiteral("side"), QStringLiteral("output")},
                                          {QStringLiteral("seconds"), 3.13},
                                          {QStringLiteral("device"), QStringLiteral("Out")},
                                          {QStringLiteral("oldRate"), 44100},
                                          {QStringLiteral("newRate"), 48000}}}));
    const auto noOld = builder.rows({CaptureDeviceEvent::RateChange{0.0, std::nullopt}, CaptureDeviceSide::input,
                                     QString(), 12.346});
    EXPECT_EQ(noOld[0].fields, (QJsonObject{{QStringLiteral("side"), QStringLiteral("input")},
                                            {QStringLiteral("seconds"), 12.35}}));
    const auto change = builder.rows({CaptureDeviceEvent::DefaultDeviceChange{std::nullopt, QStringLiteral("Headset")},
                                      CaptureDeviceSide::input, QStringLiteral("Headset"), 0.004});
    EXPECT_EQ(change[0], (CaptureDeviceRow{QStringLiteral("default-device-change"),
                                           {{QStringLiteral("side"), QStringLiteral("input")},
                                            {QStringLiteral("seconds"), 0.0},
                                            {QStringLiteral("newDevice"), QStringLiteral("Headset")}}}));
    EXPECT_EQ(builder.totals, (CaptureDeviceTotals{1, 1, 3, 1}));
    EXPECT_EQ(CaptureDeviceTotals{}.journalFields(),
              (QJsonObject{{QStringLiteral("inRateChanges"), 0},
                           {QStringLiteral("outRateChanges"), 0},
                           {QStringLiteral("overloadEvents"), 0},
                           {QStringLiteral("defaultDeviceChanges"), 0}}));
}

}  // namespace
