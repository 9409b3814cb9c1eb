#include "ParakeetASR.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

using ParakeetASR::TimedWord;
using ParakeetASR::TokenTiming;

QStringList segmentTexts(const std::vector<RecognisedSegment>& segments) {
    QStringList texts;
    for (const auto& segment : segments) texts.append(segment.text);
    return texts;
}

TEST(ParakeetASR, TokensBecomeWords) {
    const QString mark = u(u"\u2581");
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<TimedWord> words;
    };
    const Case cases[] = {
        {"no timings", {}, {}},
        {"marks begin words; pieces join; times span the pieces",
         {{mark + "Hel", 0.1, 0.2}, {s("lo"), 0.2, 0.3}, {mark + "world", 0.4, 0.6}, {s("."), 0.6, 0.65}},
         {{s("Hello"), 0.1, 0.3}, {s("world."), 0.4, 0.65}}},
        {"a space begins a word too; a first piece without a mark begins one",
         {{s("so"), 0.0, 0.1}, {s(" we"), 0.2, 0.3}, {s("<blank>"), 0.3, 0.35}, {s("nt"), 0.35, 0.4}},
         {{s("so"), 0.0, 0.1}, {s("went"), 0.2, 0.4}}},
        {"empty, pad and blank-only words are dropped",
         {{QString(), 0, 0}, {s("<pad>"), 0, 0.1}, {mark, 0.1, 0.2}, {mark + "ok", 0.3, 0.4}, {mark + " ", 0.5, 0.6}},
         {{s("ok"), 0.3, 0.4}}},
        {"the server's words, one token each", {{mark + "Dzień", 0, 0.4}, {mark + "dobry", 0.5, 0.9}},
         {{u(u"Dzień"), 0, 0.4}, {s("dobry"), 0.5, 0.9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParakeetASR::timedWords(c.tokens), c.words);
    }
}

TEST(ParakeetASR, SentenceEnds) {
    const std::pair<const char*, bool> cases[] = {
        {"met.", true},   {"ok.", true},    {"U.S.", true},  {"done.)", true}, {"wow!\"", true},
        {"why?']", true}, {"a.", false},    {"3.", false},   {"?", false},     {"...", false},
        {"12.", false},   {"word", false},  {"end,", false}, {"", false},      {"\"\"", false},
        {"Zoë.", true},   {"é.", false},
    };
    for (const auto& [word, ends] : cases) EXPECT_EQ(ParakeetASR::endsSentence(s(word)), ends) << word;
}

TEST(ParakeetASR, SegmentCuts) {
    struct Case {
        const char* name;
        std::vector<TimedWord> words;
        QStringList texts;
    };
    std::vector<TimedWord> run;
    for (int i = 0; i < 40; ++i) run.push_back({s("w%1").arg(i), i * 1.0, i * 1.0 + 0.9});
    QStringList firstRun, secondRun;
    for (int i = 0; i < 40; ++i) (i < 30 ? firstRun : secondRun).append(s("w%1").arg(i));
    const Case cases[] = {
        {"no words", {}, {}},
        {"a sentence end", {{s("We"), 0, 0.2}, {s("met."), 0.3, 0.5}, {s("Then"), 0.6, 0.8}}, {s("We met."), s("Then")}},
        {"a gap of 0.8 s keeps", {{s("a"), 0, 0.5}, {s("b"), 1.3, 1.5}}, {s("a b")}},
        {"a gap of 0.81 s cuts", {{s("a"), 0, 0.5}, {s("b"), 1.31, 1.5}}, {s("a"), s("b")}},
        {"cut before the word ending past 30 s", run, {firstRun.join(' '), secondRun.join(' ')}},
        {"one long word is one segment", {{s("long"), 0, 45}}, {s("long")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(segmentTexts(ParakeetASR::segments(c.words)), c.texts);
    }
}

TEST(ParakeetASR, SegmentFields) {
    const std::vector<TimedWord> words{{s("Hi."), 0.25, 0.5}, {s("Bye"), 2.0, 2.75}};
    const auto segments = ParakeetASR::segments(words);
    ASSERT_EQ(segments.size(), 2u);
    RecognisedSegment second;
    second.id = 1;
    second.start = 2.0f;
    second.end = 2.75f;
    second.text = s("Bye");
    second.tokenLogProbs = {QHash<int, float>()};
    second.temperature = 1.0f;
    second.compressionRatio = 1.0f;
    second.words = std::vector<RecognisedSegment::Word>{{s("Bye"), {}, 2.0f, 2.75f, 1.0f}};
    EXPECT_EQ(segments[1], second);
    EXPECT_EQ(segments[0].id, 0);
}

TEST(ParakeetASR, ServedLanguages) {
    EXPECT_TRUE(ParakeetASR::serves(s("en")));
    EXPECT_TRUE(ParakeetASR::serves(s("EN")));
    EXPECT_FALSE(ParakeetASR::serves(s("pl")));
    EXPECT_FALSE(ParakeetASR::serves(s("eng")));
    EXPECT_FALSE(ParakeetASR::serves(std::nullopt));
}

}  // namespace
