#include "CallPipeline.h"
#include "TurnPrinter.h"

#include <gtest/gtest.h>

namespace {

using Turn = CallPipeline::Turn;
using Word = RecognisedSegment::Word;

RecognisedSegment seg(float start, float end, const QString& text, std::optional<std::vector<Word>> words = std::nullopt) {
    RecognisedSegment s;
    s.start = start;
    s.end = end;
    s.text = text;
    s.words = std::move(words);
    return s;
}

// Words before second 10 are A's, the rest B's.
QString bySecond(float start, float) { return start < 10 ? QStringLiteral("A") : QStringLiteral("B"); }

QString many(int n, const char* word = "word") {
    QStringList words;
    for (int i = 0; i < n; ++i) words << QString::fromLatin1(word);
    return words.join(' ');
}

TEST(Turns, WordLevelTurnsFollowTheSpeakerOfEachWord) {
    const struct {
        const char* name;
        std::vector<RecognisedSegment> segments;
        std::optional<std::vector<Turn>> turns;
    } cases[] = {
        {"no word timings anywhere", {seg(0, 1, "hello there"), seg(1, 2, "again", std::vector<Word>{})}, std::nullopt},
        {"runs of one speaker",
         {seg(8, 12, "x",
              std::vector<Word>{{" I", {}, 8.0f, 8.2f, 1}, {"\u00a0", {}, 8.2f, 8.3f, 1}, {"think\t", {}, 8.3f, 9.9f, 1},
                                {"yes", {}, 10.0f, 10.5f, 1}, {"no", {}, 9.0f, 9.5f, 1}, {"ok", {}, 11.0f, 11.4f, 1}})},
         std::vector<Turn>{{8.0f, 9.9f, "I think", "A"}, {10.0f, 10.5f, "yes", "B"}, {9.0f, 9.5f, "no", "A"},
                           {11.0f, 11.4f, "ok", "B"}}},
        {"no run across segments, text-only segments kept",
         {seg(1, 2, "x", std::vector<Word>{{"one", {}, 1.0f, 1.5f, 1}}),
          seg(2, 3, "x", std::vector<Word>{{"two", {}, 2.0f, 2.5f, 1}, {"more", {}, 2.6f, 2.4f, 1}}),
          seg(12, 13, "  said\n  "), seg(13, 14, " \t")},
         std::vector<Turn>{{1.0f, 1.5f, "one", "A"}, {2.0f, 2.5f, "two more", "A"}, {12.0f, 13.0f, "said\n", "B"}}},
        {"only blank words", {seg(1, 2, "x", std::vector<Word>{{" ", {}, 1.0f, 1.5f, 1}})}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::wordLevelTurns(c.segments, bySecond), c.turns) << c.name;
}

TEST(Turns, SmoothingFoldsShortInterjectionsBackIntoTheSpeaker) {
    const QString longA = many(6, "alpha");
    const struct {
        const char* name;
        std::vector<Turn> turns;
        std::vector<Turn> smoothed;
    } cases[] = {
        {"short interjection", {{0, 5, longA, "A"}, {5, 6, "yeah", "B"}, {6, 9, longA, "A"}},
         {{0, 9, longA + " yeah " + longA, "A"}}},
        {"four words stay", {{0, 5, longA, "A"}, {5, 6, "I see it now", "B"}, {6, 9, longA, "A"}},
         {{0, 5, longA, "A"}, {5, 6, "I see it now", "B"}, {6, 9, longA, "A"}}},
        {"A B A B A collapses",
         {{0, 1, "a1", "A"}, {1, 2, "b1 b1", "B"}, {2, 3, "a2", "A"}, {3, 8, "b2", "B"}, {4, 5, "a3", "A"}},
         {{0, 8, "a1 b1 b1 a2 b2 a3", "A"}}},
        {"between different speakers", {{0, 1, longA, "A"}, {1, 2, "two words", "B"}, {2, 3, longA, "C"}},
         {{0, 1, longA, "A"}, {1, 2, "two words", "B"}, {2, 3, longA, "C"}}},
        {"same speaker in the middle", {{0, 1, "a", "A"}, {1, 2, "b", "A"}, {2, 3, "c", "A"}},
         {{0, 1, "a", "A"}, {1, 2, "b", "A"}, {2, 3, "c", "A"}}},
        {"two turns", {{0, 1, "a", "A"}, {1, 2, "b", "B"}}, {{0, 1, "a", "A"}, {1, 2, "b", "B"}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CallPipeline::smoothTurns(c.turns), c.smoothed) << c.name;
}

TEST(Turns, MinorRemoteSpeakersTakeTheMainSpeakersLabel) {
    const auto speakers = [](const std::vector<Turn>& turns) {
        QStringList out;
        for (const Turn& t : turns) out << t.speaker;
        return out;
    };
    const struct {
        const char* name;
        std::vector<Turn> turns;
        QStringList speakers;
    } cases[] = {
        {"600, 20 and 40 words",
         {{0, 1, many(600), "Remote 1"}, {1, 2, many(20), "Remote 2"}, {2, 3, many(40), "Remote 3"},
          {3, 4, many(2), "Mic"}},
         {"Remote 1", "Remote 1", "Remote 3", "Mic"}},
        {"300 and 20 words", {{0, 1, many(300), "Remote 1"}, {1, 2, many(20), "Remote 2"}},
         {"Remote 1", "Remote 2"}},
        {"a tie keeps the one heard first as main",
         {{0, 1, many(3), "Mic"}, {1, 2, many(500), "Remote 2"}, {2, 3, many(500), "Remote 1"},
          {3, 4, many(5), "Remote 3"}},
         {"Mic", "Remote 2", "Remote 1", "Remote 2"}},
        {"line breaks separate words",
         {{0, 1, many(600), "Remote 1"}, {1, 2, "a\nb\nc", "Remote 2"}, {2, 3, many(500, "x\n"), "Mic"}},
         {"Remote 1", "Remote 1", "Mic"}},
        {"one remote speaker", {{0, 1, many(1), "Remote 1"}, {1, 2, many(1), "Mic"}}, {"Remote 1", "Mic"}},
    };
    for (const auto& c : cases) {
        const std::vector<Turn> folded = CallPipeline::foldMinorRemoteSpeakers(c.turns);
        EXPECT_EQ(speakers(folded), c.speakers) << c.name;
        ASSERT_EQ(folded.size(), c.turns.size());
        for (size_t i = 0; i < folded.size(); ++i) EXPECT_EQ(folded[i].text, c.turns[i].text);
    }
}

}  // namespace
