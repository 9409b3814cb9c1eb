#include "DateFormat.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kMoment(QDate(2025, 3, 4), QTime(9, 10, 11, 123), QTimeZone::utc());

TEST(Iso8601, FormatsWholeSecondsAndMilliseconds) {
    EXPECT_EQ(Iso8601::format(kMoment), QStringLiteral("2025-03-04T09:10:11Z"));
    EXPECT_EQ(Iso8601::format(kMoment, Iso8601::Fraction::Milliseconds),
              QStringLiteral("2025-03-04T09:10:11.123Z"));
    const QDateTime warsaw(QDate(2025, 3, 4), QTime(10, 10, 11), QTimeZone("Europe/Warsaw"));
    EXPECT_EQ(Iso8601::format(warsaw), QStringLiteral("2025-03-04T09:10:11Z"));
}

TEST(Iso8601, ParsesInternetDateTimes) {
    struct Case {
        const char* text;
        Iso8601::Fraction fraction;
        std::optional<qint64> epochMs;
    };
    const Case cases[] = {
        {"2025-03-04T09:10:11Z", Iso8601::Fraction::None, 1741079411000},
        {"2025-03-04T10:10:11+01:00", Iso8601::Fraction::None, 1741079411000},
        {"2025-03-04T09:10:11.123Z", Iso8601::Fraction::None, std::nullopt},
        {"2025-03-04T09:10:11.123Z", Iso8601::Fraction::Milliseconds, 1741079411123},
        {"2025-03-01 10:00", Iso8601::Fraction::None, std::nullopt},
        {"2025-02-30T10:00:00Z", Iso8601::Fraction::None, std::nullopt},
        {"", Iso8601::Fraction::None, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = Iso8601::parse(QString::fromLatin1(c.text), c.fraction);
        ASSERT_EQ(parsed.has_value(), c.epochMs.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), *c.epochMs) << c.text;
        }
    }
}

TEST(FixedDate, UsesPosixNamesInTheGivenZone) {
    const QTimeZone utc = QTimeZone::utc();
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"yyyy-MM-dd HHmm", "2025-03-04 0910"},
        {"yyyy-MM-dd_HHmm", "2025-03-04_0910"},
        {"yyyy-MM", "2025-03"},
        {"MMMM d, yyyy", "March 4, 2025"},
        {"EEE MMM d", "Tue Mar 4"},
        {"EEEE", "Tuesday"},
        {"h:mm a", "9:10 AM"},
        {"yyyy-MM-dd'T'HH:mm", "2025-03-04T09:10"},
        {"HH:mm:ss.SSS", "09:10:11.123"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FixedDate::format(kMoment, QString::fromLatin1(c.pattern), utc), QString::fromLatin1(c.expected))
            << c.pattern;
    }
    const QTimeZone tokyo("Asia/Tokyo");
    EXPECT_EQ(FixedDate::format(kMoment, QStringLiteral("yyyy-MM-dd HHmm"), tokyo), QStringLiteral("2025-03-04 1810"));
}

TEST(FixedDate, ParsesNumericPatterns) {
    const QTimeZone utc = QTimeZone::utc();
    const auto parsed = FixedDate::parse(QStringLiteral("2025-03-04 0910"), QStringLiteral("yyyy-MM-dd HHmm"), utc);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, QDateTime(QDate(2025, 3, 4), QTime(9, 10), utc));
    EXPECT_FALSE(FixedDate::parse(QStringLiteral("2025-13-04 0910"), QStringLiteral("yyyy-MM-dd HHmm"), utc));
}

}  // namespace
