#include "AudioFixtures.h"
#include "Completeness.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

using Completeness::Span;

TEST(Completeness, StatusesAndAges) {
    EXPECT_FALSE(Completeness::stalled("transcribing", 43200));
    EXPECT_TRUE(Completeness::stalled("transcribing", 43200.5));
    EXPECT_TRUE(Completeness::stalled("recorded", 1e6));
    EXPECT_FALSE(Completeness::stalled("analyzed", 1e9));
    EXPECT_FALSE(Completeness::stalled("transcription failed", 1e9));

    const QDateTime now(QDate(2025, 3, 4), QTime(12, 0), QTimeZone::utc());
    EXPECT_EQ(Completeness::noteAge(QString("2025-03-04T11:00:00Z"), now), 3600.0);
    EXPECT_FALSE(Completeness::noteAge(std::nullopt, now));
    EXPECT_FALSE(Completeness::noteAge(QString("2025-03-01 10:00"), now));

    struct Truncation {
        double wall, audio;
        bool truncated;
    };
    for (const auto& c : {Truncation{100, 85, false}, Truncation{300, 250, true}, Truncation{300, 275, false},
                          Truncation{0, 0, false}}) {
        EXPECT_EQ(Completeness::captureTruncated(c.wall, c.audio), c.truncated) << c.wall << " " << c.audio;
    }
}

TEST(Completeness, DurationTexts) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {{"1h 2m 3s", 3723}, {"45m", 2700},        {"90s", 90},
                          {"12 min", 720},    {"", std::nullopt}, {"about an hour", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(Completeness::durationSeconds(c.text), c.seconds) << c.text;
}

TEST(Completeness, MergedSpansAndCoverage) {
    EXPECT_EQ(Completeness::merged({{5, 7}, {0, 2}, {2, 3}, {4, 4}}), (std::vector<Span>{{0, 3}, {5, 7}}));

    const Completeness::SpeechMask sixty(3000, true);
    const auto none = Completeness::coverage({}, sixty);
    EXPECT_FLOAT_EQ(none.speechSeconds, 60);
    EXPECT_FLOAT_EQ(none.coveredSeconds, 0);
    EXPECT_TRUE(none.judged());
    EXPECT_TRUE(none.partial());
    EXPECT_FALSE(Completeness::coverage({}, Completeness::SpeechMask(2000, true)).partial()) << "40 s is not judged";

    Completeness::SpeechMask one(501, false);
    one[500] = true;  // the frame at 10.00 s
    EXPECT_FLOAT_EQ(Completeness::coverage({{10.015f, 11}}, one).coveredSeconds, 0.02f);
    EXPECT_FLOAT_EQ(Completeness::coverage({{9, 10}}, one).coveredSeconds, 0.02f);
    EXPECT_FLOAT_EQ(Completeness::coverage({{9, 9.9f}}, one).coveredSeconds, 0);

    const auto masks = Completeness::unionMask({{true, false}, {false, false, true}});
    EXPECT_EQ(masks, (Completeness::SpeechMask{true, false, true}));
    EXPECT_EQ(Completeness::speechMask({0.1f, 0.5f, 0.3f}, 0.3f), (Completeness::SpeechMask{false, true, true}));
}

TEST(Completeness, PersistedTurnsAndSpans) {
    const QString section = "**Anna** [00:01:05]: hello there\nmore words here\n\n# Heading\n"
                            "**Anna** [1:05]: hi\n**Ben** [01:00:00]: ok\n";
    const auto turns = Completeness::persistedTurns(section);
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[0], (Completeness::PersistedTurn{65, 8}));  // 2 + 3 + "**Anna** [1:05]: hi"
    EXPECT_EQ(turns[1], (Completeness::PersistedTurn{3600, 1}));

    const auto spans = Completeness::reconstructedSpans({{0, 10}, {2, 3}}, 2.5f);
    EXPECT_EQ(spans[0], (Span{0, 2}));
    EXPECT_EQ(spans[1], (Span{2, 3.2f}));
    EXPECT_EQ(Completeness::reconstructedSpans({{0, 1}}, 0)[0], (Span{0, 10}));
}

TEST(Completeness, AudioSecondsOfRealFiles) {
    TempHome home;
    const struct {
        const char* name;
        const char* codec;
    } cases[] = {{"three.caf", "pcm_f32le"}, {"three.wav", "pcm_s16le"}, {"three.m4a", "aac"}};
    for (const auto& c : cases) {
        const QString path = AudioFixtures::sine(home.path() + "/" + c.name, 440, 0.5, 3, {48000, 2, c.codec});
        const auto seconds = Completeness::audioSeconds(path);
        ASSERT_TRUE(seconds) << c.name;
        EXPECT_NEAR(*seconds, 3.0, 0.05) << c.name;
    }
    EXPECT_FALSE(Completeness::audioSeconds(home.write("broken.m4a", "not audio at all")));
    EXPECT_FALSE(Completeness::audioSeconds(home.path() + "/missing.caf"));
}

}  // namespace
