#include "PipelineProbes.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <random>

namespace {

QStringList words(const char* text) { return s(text).split(u' ', Qt::SkipEmptyParts); }

TEST(ProbeWords, Agreement) {
    const struct {
        const char* a;
        const char* b;
        double score;
    } cases[] = {
        {"a b c", "a x c", 2.0 / 3}, {"a b c", "a b c", 1}, {"a b c", "", 0}, {"", "a", 0},
        {"a b", "a b c d", 0.5},     {"a b c d", "a b", 0.5}, {"x y", "a b", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(PipelineProbes::agreement(words(c.a), words(c.b)), c.score) << c.a << " / " << c.b;
}

TEST(ProbeWords, AlignmentFlags) {
    using M = PipelineProbes::Matched;
    const struct {
        const char* a;
        const char* b;
        M matched;
    } cases[] = {
        {"a b", "b a", {{true, false}, {false, true}}},  // ties move along the first list
        {"", "a b", {{}, {false, false}}},
        {"a b", "", {{false, false}, {}}},
        {"a b c", "a x c", {{true, false, true}, {true, false, true}}},
        {"the the cat", "the cat", {{false, true, true}, {true, true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(PipelineProbes::lcsMatched(words(c.a), words(c.b)), c.matched) << c.a << " / " << c.b;
}

// The plain full-table walk back, for comparison.
PipelineProbes::Matched fullTableWalk(const QStringList& a, const QStringList& b) {
    PipelineProbes::Matched m{std::vector<bool>(size_t(a.size())), std::vector<bool>(size_t(b.size()))};
    const size_t n = size_t(a.size()), w = size_t(b.size());
    std::vector<std::vector<int>> t(n + 1, std::vector<int>(w + 1, 0));
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= w; ++j)
            t[i][j] = a[qsizetype(i - 1)] == b[qsizetype(j - 1)] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    size_t i = n, j = w;
    while (i > 0 && j > 0) {
        if (a[qsizetype(i - 1)] == b[qsizetype(j - 1)] && t[i][j] == t[i - 1][j - 1] + 1) {
            m.a[i - 1] = m.b[j - 1] = true;
            --i, --j;
        } else if (t[i - 1][j] >= t[i][j - 1]) {
            --i;
        } else {
            --j;
        }
    }
    return m;
}

TEST(ProbeWords, TheCompactAlignmentMatchesTheFullTable) {
    std::mt19937 random(26);
    const QStringList vocabulary{s("a"), s("b"), s("c")};
    const auto draw = [&](int most) {
        QStringList list;
        for (int k = int(random() % unsigned(most + 1)); k > 0; --k) list << vocabulary[random() % 3];
        return list;
    };
    for (int pair = 0; pair < 500; ++pair) {
        const QStringList a = draw(pair < 400 ? 12 : 90), b = draw(pair < 400 ? 12 : 90);
        ASSERT_EQ(PipelineProbes::lcsMatched(a, b), fullTableWalk(a, b)) << a.join(u' ').toStdString() << " / " << b.join(u' ').toStdString();
    }
}

TEST(ProbeWords, LongListsWalkBackThroughManyBlocks) {
    QStringList a(5'000, s("yes")), b(4'999, s("yes"));
    b.insert(2'500, s("no"));
    const auto matched = PipelineProbes::lcsMatched(a, b);
    EXPECT_EQ(std::count(matched.a.begin(), matched.a.end(), true), 4'999);
    EXPECT_EQ(std::count(matched.b.begin(), matched.b.end(), true), 4'999);
    EXPECT_FALSE(matched.b[2'500]);
    EXPECT_DOUBLE_EQ(PipelineProbes::agreement(a, b), 4'999.0 / 5'000);
}

RecognisedSegment segment(float start, float end, const char* text, std::vector<RecognisedSegment::Word> timed = {}) {
    RecognisedSegment out;
    out.start = start;
    out.end = end;
    out.text = s(text);
    if (!timed.empty()) out.words = timed;
    return out;
}

TEST(ProbeWords, WordsOfSegments) {
    using W = PipelineProbes::ProbeWord;
    const auto timed = [](const char* w, float a, float b) { return RecognisedSegment::Word{s(w), {}, a, b, 0.9f}; };
    const struct {
        const char* name;
        std::vector<RecognisedSegment> segments;
        std::vector<W> words;
    } cases[] = {
        {"text split with the segment's times", {segment(1, 2, " Hello, World!")},
         {{s("Hello,"), s("hello"), 1, 2}, {s("World!"), s("world"), 1, 2}}},
        {"word timings win", {segment(0, 3, " ignored", {timed(" Dürer's", 0.5f, 0.9f), timed(" ...", 1, 1.2f)})},
         {{s(" Dürer's"), s("dürers"), 0.5f, 0.9f}}},
        {"an empty list of timings falls back to the text", {[] { auto x = segment(4, 5, "two  words"); x.words.emplace(); return x; }()},
         {{s("two"), s("two"), 4, 5}, {s("words"), s("words"), 4, 5}}},
        {"punctuation alone", {segment(0, 1, " - ?")}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(PipelineProbes::probeWords(c.segments), c.words) << c.name;
}

TEST(ProbeWords, VerdictLines) {
    using W = PipelineProbes::ProbeWord;
    // 100 frames (2 s): speech from 0.5 s to 1.0 s.
    std::vector<float> levels(100, 0.001f);
    for (int f = 25; f < 50; ++f) levels[size_t(f)] = 0.1f;
    const std::vector<W> heard{{s("a"), s("a"), 0.6f, 0.8f},   // in speech
                               {s("b"), s("b"), 1.6f, 1.8f},   // silence
                               {s("c"), s("c"), 0.0f, 0.1f},   // at the very start: clamped, silence
                               {s("d"), s("d"), 1.10f, 1.2f},  // 0.15 s reaches frames 47..49: speech
                               {s("e"), s("e"), 5, 6}};        // past the end: silence
    const struct {
        const char* name;
        std::vector<bool> matched;
        QString line;
    } cases[] = {
        {"all matched", {true, true, true, true, true}, s("  mic whisper-only: 0 words | in-speech 0 (0.0%) | in-silence 0")},
        {"none matched", {false, false, false, false, false},
         s("  mic whisper-only: 5 words | in-speech 2 (40.0%) | in-silence 3\nSILENT mic whisper 1.60 1.80 b\n"
           "SILENT mic whisper 0.00 0.10 c\nSILENT mic whisper 5.00 6.00 e")},
        {"flags paired up to the shorter list", {false, true},
         s("  mic whisper-only: 1 words | in-speech 1 (100.0%) | in-silence 0")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PipelineProbes::verdictLine(s("mic"), s("whisper"), heard, c.matched, levels, 0.05f), c.line) << c.name;

    std::vector<W> many(250, W{s("x"), s("x"), 1.6f, 1.7f});
    const QString line = PipelineProbes::verdictLine(s("sys"), s("parakeet"), many, std::vector<bool>(250, false), levels, 0.05f);
    EXPECT_TRUE(line.startsWith(s("  sys parakeet-only: 250 words | in-speech 0 (0.0%) | in-silence 250\n")));
    EXPECT_EQ(line.count(s("\nSILENT sys parakeet 1.60 1.70 x")), 200);
}

}  // namespace
