#include "DiscardedRanges.h"
#include "Normalizer.h"

#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <random>

namespace {
}  // namespace

TEST(GlosselNormalizer, CleansAsTheModelWasTrained) {
    const std::vector<std::pair<QString, QString>> cases{
        {QString(), QString()},
        {u(u" \t\n\u00A0\u3000 "), QString()},
        {QStringLiteral("see HTTPS://Example.com/x?y now"), QStringLiteral("see now")},
        {QStringLiteral("go to WWW.example.org, then"), QStringLiteral("go to then")},
        {QStringLiteral("mail jan.kowalski@example.pl today"), QStringLiteral("mail today")},
        {QStringLiteral("hi @anna_k and #tag2 #2024 ok"), QStringLiteral("hi and ok")},
        {u(u"abc123def \u0661\u0662x \u0967y \uFF11z"), QStringLiteral("abc def x y z")},
        {u(u"x\u00B2 \u2163"), u(u"x\u00B2 \u2173")},  // superscripts and Roman numerals stay
        {u(u"a\U0001F600b c\u00ADd"), QStringLiteral("ab cd")},
        {QStringLiteral("a^b `c` $5 + = x"), QStringLiteral("ab c $ + = x")},
        {u(u"Cafe\u0301"), u(u"caf\u00E9")},
        {u(u"\u03A3\u0391\u03A3"), u(u"\u03C3\u03B1\u03C2")},
        {u(u"\u039F\u0394\u039F\u03A3 \u03A3\u039F\u03A6\u0399\u0391\u03A3"), u(u"\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF\u03C6\u03B9\u03B1\u03C2")},
        {u(u"\u03A3"), u(u"\u03C3")},
        {u(u"\u0391'\u03A3"), u(u"\u03B1'\u03C2")},
        {u(u"\u0391\u03A3'\u0392"), u(u"\u03B1\u03C3'\u03B2")},
        {u(u"\u0130stanbul"), u(u"i\u0307stanbul")},
        {u(u"one\ttwo\r\nthree\u001Cfour\u001Ffive\u2028six"), QStringLiteral("one two three four five six")},
        {QStringLiteral("  Zażółć  GĘŚLĄ jaźń  "), QString::fromUtf8("zażółć gęślą jaźń")},
        {u(u"ab \u0301"), QStringLiteral("ab")},  // a trailing space with its mark goes whole
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Normalizer::normalize(in), out) << in.toStdString();
}

TEST(GlosselNormalizer, CutsAt512Scalars) {
    const QString letters(600, u'a');
    EXPECT_EQ(Normalizer::normalize(letters), QString(512, u'a'));
    // The 512th scalar is a space: it stays.
    const QString spaced = QString(511, u'b') + QStringLiteral(" ") + QString(50, u'c');
    const QString cut = Normalizer::normalize(spaced);
    EXPECT_EQ(cut.size(), 512);
    EXPECT_TRUE(cut.endsWith(u' '));
    // Scalars, not UTF-16 units.
    const char32_t wide = 0x20000;  // a Han ideograph beyond the BMP
    const QString wides = QString::fromUcs4(std::u32string(600, wide).data(), 600);
    EXPECT_EQ(Normalizer::normalize(wides).size(), 1024);
}

TEST(GlosselNormalizer, Tokens) {
    EXPECT_EQ(Normalizer::tokens(QStringLiteral("ab cd")), (QStringList{QStringLiteral("ab"), QStringLiteral("cd")}));
    EXPECT_EQ(Normalizer::tokens(QStringLiteral("ab  cd")), (QStringList{QStringLiteral("ab"), QString(), QStringLiteral("cd")}));
    EXPECT_EQ(Normalizer::tokens(QStringLiteral(" ")), (QStringList{QString(), QString()}));
    EXPECT_TRUE(Normalizer::tokens(QString()).isEmpty());
}

TEST(GlosselDiscardedRanges, TableIsUnicode13FormatSymbolsAndUnassigned) {
    const auto& t = DiscardedRanges::table;
    ASSERT_EQ(t.size(), 740u);
    const std::vector<std::pair<uint32_t, uint32_t>> head{{0x5E, 0x5E}, {0x60, 0x60}, {0xA6, 0xA6}, {0xA8, 0xA9},
                                                          {0xAD, 0xB0}, {0xB4, 0xB4}, {0xB8, 0xB8}, {0x2C2, 0x2C5},
                                                          {0x2D2, 0x2DF}};
    for (size_t i = 0; i < head.size(); ++i) {
        EXPECT_EQ(t[i].first, head[i].first) << i;
        EXPECT_EQ(t[i].last, head[i].second) << i;
    }
    EXPECT_EQ(t[738].first, 0x3134Bu);
    EXPECT_EQ(t[738].last, 0xE00FFu);
    EXPECT_EQ(t[739].first, 0xE01F0u);
    EXPECT_EQ(t[739].last, 0x10FFFFu);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_GT(t[i].first, t[i - 1].last + 1) << "rows must be sorted and never adjacent at " << i;
    auto has = [&](uint32_t a, uint32_t b) {
        return std::any_of(t.begin(), t.end(), [&](const auto& r) { return r.first == a && r.last == b; });
    };
    EXPECT_TRUE(has(0x200B, 0x200F));
    EXPECT_TRUE(has(0x2670, 0x2767));
    EXPECT_TRUE(has(0x1F10D, 0x1FBEF));
    EXPECT_TRUE(has(0xE000, 0xF8FF));
    EXPECT_TRUE(has(0xFEFD, 0xFF00));
    for (const uint32_t kept : {0x41u, 0x24u, 0x2Bu, 0x3Du, 0x301u, 0xD800u, 0x20ACu})
        EXPECT_FALSE(DiscardedRanges::contains(kept)) << std::hex << kept;
    for (const uint32_t gone : {0x5Eu, 0xFEFFu, 0x1F600u, 0x10FFFFu, 0xE000u})
        EXPECT_TRUE(DiscardedRanges::contains(gone)) << std::hex << gone;
}

TEST(GlosselNormalizer, PlainLatinShortcutAgreesWithTheGeneralSteps) {
    // Every code unit below U+0300, the typographic punctuation and Cyrillic,
    // in random texts, plus characters that steer the shortcut away.
    std::vector<char16_t> alphabet;
    for (char16_t c = 0; c < 0x300; ++c)
        alphabet.push_back(c);
    for (char16_t c = 0x2010; c <= 0x2027; ++c)
        alphabet.push_back(c);
    for (char16_t c = 0x0400; c <= 0x04FF; ++c)
        alphabet.push_back(c);
    for (const char16_t c : {u'\u0301', u'\u0306', u'\u0308', u'\u2028', u'\u3000', u'\u03A3', u'\u00A0'})
        alphabet.push_back(c);
    for (int k = 0; k < 200; ++k)
        for (const char16_t c : {u' ', u'w', u'W', u'.', u'a', u'z', u'\u0130', u'1'})
            alphabet.push_back(c);
    std::mt19937 rng(5);
    for (int round = 0; round < 6000; ++round) {
        QString text;
        const int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i)
            text.append(QChar(alphabet[rng() % alphabet.size()]));
        ASSERT_EQ(Normalizer::normalize(text), Normalizer::detail::normalizeGeneral(text)) << text.toStdString();
    }
    for (const char* text : {"  Hello, World!  ", "www.example.com ok", "WwW.x", "a\xC2\xA0\xC2\x85" "b", "ÀÉÎ 1st"})
        EXPECT_EQ(Normalizer::normalize(QString::fromUtf8(text)), Normalizer::detail::normalizeGeneral(QString::fromUtf8(text)));
    const QString long600(600, u'q');
    EXPECT_EQ(Normalizer::normalize(long600), Normalizer::detail::normalizeGeneral(long600));
}
