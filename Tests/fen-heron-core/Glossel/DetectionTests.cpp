#include "Glossel.h"
#include "GlosselFixture.h"

#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {


FixtureModel model(QStringList labels, std::optional<QStringList> latin = std::nullopt) {
    FixtureModel f;
    f.labels = labels;
    f.numBuckets = 16;
    f.dim = 2;
    for (int b = 0; b < 16; ++b) {
        f.embedding.push_back(static_cast<int8_t>(b % 5 - 2));
        f.embedding.push_back(static_cast<int8_t>(b % 3 - 1));
    }
    for (qsizetype i = 0; i < labels.size(); ++i) {
        f.weight.push_back(0.1f * static_cast<float>(i));
        f.weight.push_back(-0.05f * static_cast<float>(i));
        f.bias.push_back(0.01f * static_cast<float>(i));
    }
    f.latin = latin;
    return f;
}

Glossel identifier(const FixtureModel& f) { return Glossel(f.metadataJSON(), f.weightBytes()); }

std::vector<Prediction> two(double a, double b) { return {{QStringLiteral("en"), a}, {QStringLiteral("pl"), b}}; }

}  // namespace

TEST(GlosselDetection, EmptyTextAndDecisiveScripts) {
    const Glossel g = identifier(model({QStringLiteral("en"), QStringLiteral("pl")}));
    for (const QString& text : {QString(), QStringLiteral(" 123 @x http://a.b ")}) {
        const Detection d = g.detect(text, 3);
        EXPECT_TRUE(d.normalized.isEmpty());
        EXPECT_TRUE(d.candidates.empty());
        EXPECT_EQ(d.reliability, Reliability::empty);
        EXPECT_EQ(d.route, (Route{Verdict::ambiguous, {}, std::nullopt}));
        EXPECT_FALSE(d.language());
        EXPECT_FALSE(d.isTooCloseToCall());
    }
    struct Case {
        QString text;
        QString code;
    };
    for (const auto& c : {Case{u(u"some latin words and one kana \u30A2"), QStringLiteral("ja")},
                          Case{u(u"\u03B1"), QStringLiteral("el")}}) {
        for (const int64_t topK : {int64_t{0}, int64_t{1}, int64_t{3}}) {
            const Detection d = g.detect(c.text, topK);
            ASSERT_EQ(d.candidates.size(), 1u);
            EXPECT_EQ(d.candidates[0], (Prediction{c.code, 1.0}));
            EXPECT_EQ(d.reliability, Reliability::confident);
            EXPECT_EQ(d.language(), c.code);
        }
    }
}

TEST(GlosselDetection, NarrowingAndLatinLabels) {
    const Glossel g = identifier(model({QStringLiteral("en"), QStringLiteral("uk"), QStringLiteral("ru"), QStringLiteral("pl")},
                                       QStringList{QStringLiteral("en"), QStringLiteral("pl")}));
    const Detection cyr = g.detect(u(u"\u043F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440"), 3);
    EXPECT_EQ(cyr.route.verdict, Verdict::narrowing);
    ASSERT_EQ(cyr.candidates.size(), 2u);
    std::set<QString> codes{cyr.candidates[0].language, cyr.candidates[1].language};
    EXPECT_EQ(codes, (std::set<QString>{QStringLiteral("uk"), QStringLiteral("ru")}));

    const Detection latin = g.detect(QStringLiteral("zwykly tekst po polsku"), 3);
    ASSERT_EQ(latin.candidates.size(), 2u);
    for (const auto& p : latin.candidates)
        EXPECT_TRUE(p.language == QStringLiteral("en") || p.language == QStringLiteral("pl"));
    EXPECT_TRUE(g.detect(QStringLiteral("zwykly tekst po polsku"), 0).candidates.empty());
    EXPECT_EQ(g.detect(QStringLiteral("zwykly tekst po polsku"), 0).reliability, Reliability::tentative);

    // A model without any Cyrillic label cannot rank a Cyrillic text.
    const Glossel latinOnly = identifier(model({QStringLiteral("en"), QStringLiteral("pl")}));
    const Detection none = latinOnly.detect(u(u"\u043F\u0440\u0438\u0432\u0435\u0442"), 3);
    EXPECT_TRUE(none.candidates.empty());
    EXPECT_EQ(none.reliability, Reliability::empty);
}

TEST(GlosselDetection, GradeBoundaries) {
    struct Case {
        int scalars;
        std::vector<Prediction> candidates;
        Reliability grade;
    };
    const std::vector<Case> cases{
        {11, two(0.99, 0.01), Reliability::tentative},
        {12, two(0.2, 0.0), Reliability::likely},
        {12, two(0.19, 0.0), Reliability::tentative},
        {17, two(0.95, 0.05), Reliability::likely},
        {18, two(0.29, 0.0), Reliability::likely},
        {18, two(0.3, 0.0), Reliability::confident},
        {18, two(0.8, 0.5), Reliability::confident},
        {18, two(0.5, 0.45), Reliability::tentative},
        {18, {{QStringLiteral("en"), 0.3}}, Reliability::confident},
        {18, {}, Reliability::tentative},
    };
    for (const auto& c : cases) {
        const Reliability r = Glossel::reliability(QString(c.scalars, u'x'), c.candidates);
        EXPECT_EQ(Reliabilities::rawValue(r), Reliabilities::rawValue(c.grade))
            << c.scalars << " " << (c.candidates.empty() ? -1.0 : c.candidates[0].probability);
    }
    // Scalars, not UTF-16 units: 9 wide letters are 18 units but 9 scalars.
    const char32_t wide[9] = {0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000, 0x20000};
    EXPECT_EQ(Glossel::reliability(QString::fromUcs4(wide, 9), two(0.99, 0.0)), Reliability::tentative);
    EXPECT_EQ(Reliabilities::fromRawValue(QStringLiteral("likely")), Reliability::likely);
    EXPECT_FALSE(Reliabilities::fromRawValue(QStringLiteral("Likely")));
}

TEST(GlosselDetection, TooCloseToCall) {
    Detection d;
    d.candidates = two(0.56, 0.44);
    EXPECT_FALSE(d.isTooCloseToCall());
    d.candidates = two(0.5599, 0.44);
    EXPECT_TRUE(d.isTooCloseToCall());
    d.candidates = two(0.12, 0.0);
    EXPECT_FALSE(d.isTooCloseToCall());
    d.candidates = two(0.1199, 0.0);
    EXPECT_TRUE(d.isTooCloseToCall());
    d.candidates = {{QStringLiteral("en"), 0.01}};
    EXPECT_FALSE(d.isTooCloseToCall());
}
