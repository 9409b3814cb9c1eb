#include "Regex.h"

#include <gtest/gtest.h>

using namespace Regex;

TEST(Regex, InvalidSourcesThrowAndCaseFlagRecompiles) {
    EXPECT_THROW(Pattern(QStringLiteral("(abc")), RegexError);
    EXPECT_THROW(regex(QStringLiteral("(abc"), true), RegexError);

    const Pattern p(QStringLiteral("abc"));
    EXPECT_FALSE(p.caseInsensitive());
    EXPECT_FALSE(p.contains(QStringLiteral("xABCx")));
    const Pattern ci = p.ignoresCase(true);
    EXPECT_TRUE(ci.caseInsensitive());
    EXPECT_EQ(ci.pattern(), QStringLiteral("abc"));
    EXPECT_TRUE(ci.contains(QStringLiteral("xABCx")));
    EXPECT_FALSE(ci.ignoresCase(false).contains(QStringLiteral("ABC")));
    EXPECT_TRUE(regex(QStringLiteral("abc"), true).contains(QStringLiteral("AbC")));
    EXPECT_TRUE(rx(QStringLiteral("\\p{L}+"), false).contains(QStringLiteral("żółw")));
}

TEST(Regex, GroupsThatTakeNoPartAreEmptyAndCounted) {
    const Pattern p(QStringLiteral("(a)(x)?(b)"));
    const auto m = p.firstMatch(QStringLiteral("zab"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->count(), 4);
    EXPECT_EQ(m->range(), (TextRange{1, 3}));
    EXPECT_EQ(m->substring(), QStringLiteral("ab"));
    EXPECT_EQ((*m)[1].substring, QStringLiteral("a"));
    EXPECT_FALSE((*m)[2].range);
    EXPECT_FALSE((*m)[2].substring);
    EXPECT_EQ((*m)[3].range, (TextRange{2, 3}));
    for (const qsizetype k : {qsizetype{-1}, qsizetype{4}, qsizetype{100}}) {
        EXPECT_FALSE((*m)[k].range) << k;
        EXPECT_FALSE((*m)[k].substring) << k;
    }
    const auto u = m->utf16Offsets(QStringLiteral("zab"));
    EXPECT_EQ(u.count(), 4);
    EXPECT_FALSE(u[2].range);
    EXPECT_FALSE(u[-1].range);
}

TEST(Regex, OffsetsAreUtf16Units) {
    // e + COMBINING ACUTE ACCENT: one character, yet the accent alone matches 1..2.
    const QString text = QString::fromUtf16(u"e\u0301");
    const auto accent = Pattern(QString::fromUtf16(u"\u0301")).firstUTF16Match(text);
    ASSERT_TRUE(accent);
    EXPECT_EQ(accent->range(), (UTF16Match::Range{1, 2}));

    // A character outside the BMP takes two offsets.
    const QString wide = QString::fromUtf16(u"a\U0001D11Eb");
    const auto all = Pattern(QStringLiteral(".")).utf16Matches(wide);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].range(), (UTF16Match::Range{1, 3}));
    EXPECT_EQ(all[1].substring(), QString::fromUtf16(u"\U0001D11E"));
    EXPECT_EQ(all[2].range(), (UTF16Match::Range{3, 4}));
}

TEST(Regex, WholeAndPrefixMatches) {
    const Pattern abc(QStringLiteral("abc"));
    EXPECT_FALSE(abc.wholeMatch(QStringLiteral("abc\n")));
    ASSERT_TRUE(abc.wholeMatch(QStringLiteral("abc")));
    EXPECT_EQ(abc.wholeMatch(QStringLiteral("abc"))->range(), (TextRange{0, 3}));
    EXPECT_FALSE(abc.wholeMatch(QStringLiteral("abcd")));
    const auto prefix = abc.prefixMatch(QStringLiteral("abcdef"));
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->substring(), QStringLiteral("abc"));
    EXPECT_FALSE(abc.prefixMatch(QStringLiteral("xabc")));
    // Alternation stays inside the anchors.
    EXPECT_FALSE(Pattern(QStringLiteral("a|b")).wholeMatch(QStringLiteral("ab")));
    EXPECT_TRUE(Pattern(QStringLiteral("ABC")).ignoresCase(true).wholeMatch(QStringLiteral("abc")));
    // Text-first forms forward to the pattern.
    EXPECT_TRUE(Regex::wholeMatch(QStringLiteral("abc"), abc));
    EXPECT_TRUE(Regex::prefixMatch(QStringLiteral("abcd"), abc));
    EXPECT_EQ(Regex::matches(QStringLiteral("abcabc"), abc).size(), 2u);
    EXPECT_TRUE(Regex::firstMatch(QStringLiteral("zabc"), abc));
    EXPECT_TRUE(Regex::contains(QStringLiteral("zabc"), abc));
}

TEST(Regex, EnumerationAndEmptyMatches) {
    const auto words = Pattern(QStringLiteral("\\p{L}+")).matches(QStringLiteral("ab, cd  ef"));
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].substring(), QStringLiteral("ab"));
    EXPECT_EQ(words[2].range(), (TextRange{8, 10}));

    // x* finds an empty match at each position the engine stops at.
    const auto empties = Pattern(QStringLiteral("x*")).matches(QStringLiteral("axb"));
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    for (const auto& m : empties)
        spans.emplace_back(m.range().lower, m.range().upper);
    EXPECT_EQ(spans, (std::vector<std::pair<qsizetype, qsizetype>>{{0, 0}, {1, 2}, {2, 2}, {3, 3}}));

    EXPECT_FALSE(Pattern(QStringLiteral("a")).contains(QString()));
    EXPECT_TRUE(Pattern(QStringLiteral("a*")).contains(QString()));
    EXPECT_FALSE(Pattern(QStringLiteral("a")).firstMatch(QStringLiteral("bbb")));
}
