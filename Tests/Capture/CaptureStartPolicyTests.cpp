// The start road's pure decisions and texts.
#include "BoundedStart.h"
#include "CaptureStartPolicy.h"
#include "StillRecordingNotifications.h"
#include "TapError.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <system_error>

namespace {

const QDateTime policyNow = QDateTime(QDate(2025, 3, 4), QTime(12, 0), QTimeZone::utc());

TEST(CaptureStartPolicy, MayBegin) {
    struct Case {
        const char* name;
        bool pending;
        std::optional<double> hungSecondsAgo;
        bool expected;
    } cases[] = {
        {"nothing in the way", false, std::nullopt, true},
        {"a pending start refuses even with no hung start", true, std::nullopt, false},
        {"pending wins over an old hang", true, 5000, false},
        {"exactly 900 s after a hang", false, 900, true},
        {"899.9 s after a hang", false, 899.9, false},
        {"just hung", false, 0, false},
    };
    for (const Case& c : cases) {
        std::optional<QDateTime> hung;
        if (c.hungSecondsAgo) hung = policyNow.addMSecs(-qint64(*c.hungSecondsAgo * 1000));
        EXPECT_EQ(CaptureStartPolicy::mayBegin(c.pending, hung, policyNow), c.expected) << c.name;
    }
}

TEST(CaptureStartPolicy, AfterFailure) {
    using K = CaptureStartPolicy::AfterFailure::Kind;
    struct Case {
        CaptureStartFailure kind;
        int attempt;
        bool manual;
        CaptureStartPolicy::AfterFailure expected;
    } cases[] = {
        {CaptureStartFailure::audioServer, 25, true, {K::flagAudioServer, 0}},
        {CaptureStartFailure::audioServer, 0, false, {K::flagAudioServer, 0}},
        {CaptureStartFailure::other, 19, false, {K::retry, 3}},
        {CaptureStartFailure::other, 20, false, {K::giveUp, 0}},
        {CaptureStartFailure::other, 0, true, {K::stop, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureStartPolicy::afterFailure(c.kind, c.attempt, c.manual), c.expected) << c.attempt << c.manual;
}

TEST(CaptureStartPolicy, AfterStartResult) {
    using A = CaptureStartPolicy::ResultAction;
    struct Case {
        bool succeeded, open, wanted;
        A expected;
    } cases[] = {
        {true, true, true, A::release},   {true, false, true, A::adopt},   {true, false, false, A::release},
        {false, false, true, A::retry},   {false, false, false, A::drop},  {false, true, true, A::drop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureStartPolicy::afterStartResult(c.succeeded, c.open, c.wanted), c.expected)
            << c.succeeded << c.open << c.wanted;
}

TEST(CaptureStartPolicy, NotificationPacing) {
    EXPECT_EQ(CaptureStartPolicy::notifyDelay(true), 60);
    EXPECT_EQ(CaptureStartPolicy::notifyDelay(false), 0);
    EXPECT_TRUE(CaptureStartPolicy::shouldNotify(std::nullopt, policyNow));
    EXPECT_FALSE(CaptureStartPolicy::shouldNotify(policyNow.addSecs(-1799), policyNow));
    EXPECT_TRUE(CaptureStartPolicy::shouldNotify(policyNow.addSecs(-1800), policyNow));
}

TEST(CaptureStartFailure, ClassifiesLinuxCodes) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        CaptureStartFailure expected;
    } cases[] = {
        {"a start time-out", std::make_exception_ptr(CaptureStartError(12)), CaptureStartFailure::audioServer},
        {"connection refused", std::make_exception_ptr(TapError::audioServer(s("connect"), 6)), CaptureStartFailure::audioServer},
        {"libpulse time-out", std::make_exception_ptr(TapError::audioServer(s("connect"), 8)), CaptureStartFailure::audioServer},
        {"POSIX ETIMEDOUT as a status", std::make_exception_ptr(TapError::audioServer(s("read"), 110)), CaptureStartFailure::audioServer},
        {"the other platform's 60 is not a time-out here", std::make_exception_ptr(TapError::audioServer(s("read"), 60)), CaptureStartFailure::other},
        {"status 0", std::make_exception_ptr(TapError::audioServer(s("read"), 0)), CaptureStartFailure::other},
        {"no such device", std::make_exception_ptr(TapError::audioServer(s("read"), 5)), CaptureStartFailure::other},
        {"bad format", std::make_exception_ptr(TapError::badFormat()), CaptureStartFailure::other},
        {"a POSIX time-out", std::make_exception_ptr(std::system_error(ETIMEDOUT, std::generic_category())), CaptureStartFailure::audioServer},
        {"a POSIX error that is no time-out", std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())), CaptureStartFailure::other},
        {"110 in a foreign category", std::make_exception_ptr(std::system_error(110, std::iostream_category())), CaptureStartFailure::other},
        {"anything else", std::make_exception_ptr(std::runtime_error("disk full")), CaptureStartFailure::other},
    };
    for (const Case& c : cases) EXPECT_EQ(CaptureStartFailureKind::classify(c.error), c.expected) << c.name;
    EXPECT_EQ(CaptureStartFailureKind::rawValue(CaptureStartFailure::audioServer), s("audio-server"));
}

TEST(CaptureStartTexts, SecondsRoundHalvesAwayAndNameTheLinuxFix) {
    EXPECT_STREQ(CaptureStartError(12.5).what(), "The audio server did not answer within 13 s");
    EXPECT_STREQ(CaptureStartError(12.4).what(), "The audio server did not answer within 12 s");
    EXPECT_EQ(CaptureStartError(12), CaptureStartError(12));
    EXPECT_EQ(AudioServerAlert::fixCommand(true), s("systemctl --user restart pipewire pipewire-pulse"));
    EXPECT_EQ(AudioServerAlert::fixCommand(false), s("systemctl --user restart pulseaudio"));
    const QString body = AudioServerAlert::notificationBody(12);
    EXPECT_TRUE(body.startsWith(s("The audio server did not answer for 12 s, so this call is not being recorded. ")));
    EXPECT_TRUE(body.endsWith(AudioServerAlert::fixCommand()));

    const QString without = AudioServerAlert::bannerHint(std::nullopt);
    EXPECT_EQ(without, s("Calls are not being recorded. Run ") + AudioServerAlert::fixCommand() + s(" in a terminal, then start again."));
    const QDateTime since(QDate(2025, 3, 4), QTime(7, 5), Qt::LocalTime);
    const QString with = AudioServerAlert::bannerHint(since);
    EXPECT_TRUE(with.startsWith(s("Calls are not being recorded since 07:05. Run "))) << with.toStdString();
}

TEST(LateResultOrder, EachLateValueIsHandledOnceInEitherOrder) {
    LateResultOrder<int> order;
    // The time-out is handled first: the result is handed on when it lands.
    EXPECT_EQ(order.timeoutLanded(1), std::nullopt);
    EXPECT_TRUE(order.resultLanded(1, 11));
    // The result lands first: it is parked, and the time-out takes it.
    EXPECT_FALSE(order.resultLanded(2, 22));
    EXPECT_EQ(order.timeoutLanded(2), 22);
    EXPECT_TRUE(order.empty());
    OnceLatch latch;
    EXPECT_TRUE(latch.claim());
    EXPECT_FALSE(latch.claim());
}

TEST(StillRecordingAlert, Body) {
    const QDateTime at(QDate(2025, 3, 4), QTime(14, 20), Qt::LocalTime);
    const QString manualTail = s(" You started it, so it keeps going until you stop it.");
    struct Case {
        std::optional<QString> label;
        int seconds;
        std::optional<QDateTime> stop;
        QString expected;
    } cases[] = {
        {s("Call Zoom"), 900, at, s("Nobody has spoken on the Zoom recording for 15 minutes. It stops and saves at 14:20 unless you keep it.")},
        {s("Call"), 1800, std::nullopt, s("Nobody has spoken on this recording for 30 minutes.") + manualTail},
        {s("Zoom"), 900, std::nullopt, s("Nobody has spoken on the Zoom recording for 15 minutes.") + manualTail},
        {s("Callisto"), 900, std::nullopt, s("Nobody has spoken on the isto recording for 15 minutes.") + manualTail},
        {std::nullopt, 900, std::nullopt, s("Nobody has spoken on this recording for 15 minutes.") + manualTail},
        {s("   "), 900, std::nullopt, s("Nobody has spoken on this recording for 15 minutes.") + manualTail},
        {s("Call Zoom"), 119, std::nullopt, s("Nobody has spoken on the Zoom recording for 1 minutes.") + manualTail},
        {s("Call Zoom"), 179, std::nullopt, s("Nobody has spoken on the Zoom recording for 2 minutes.") + manualTail},
        {s("Call Zoom"), 0, std::nullopt, s("Nobody has spoken on the Zoom recording for 1 minutes.") + manualTail},
    };
    for (const Case& c : cases) EXPECT_EQ(StillRecordingAlert::body(c.label, c.seconds, c.stop), c.expected);
    EXPECT_EQ(StillRecordingNotifications::stamp(QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc())),
              s("1700000000.123"));
}

}  // namespace
