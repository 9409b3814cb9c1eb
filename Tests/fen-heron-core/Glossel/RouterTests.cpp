#include "Router.h"
#include "ScriptTables.h"

#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {
QString repeat(const char16_t* s, int n) { return u(s).repeated(n); }
const QStringList cyrillicCodes{QStringLiteral("ru"), QStringLiteral("uk"), QStringLiteral("bg"), QStringLiteral("sr"),
                                QStringLiteral("mk"), QStringLiteral("be"), QStringLiteral("kk"), QStringLiteral("ky")};
}  // namespace

TEST(GlosselRouter, TablesHaveTheirShape) {
    const auto& r = ScriptTables::ranges;
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_LE(r[i].first, r[i].last) << i;
        if (i > 0) {
            EXPECT_GT(r[i].first, r[i - 1].last) << i;
        }
    }
    EXPECT_EQ(r.front().first, 0x41u);
    EXPECT_EQ(r.back().last, 0xFEFFu);
    EXPECT_EQ(ScriptTables::decisive().size(), 26u);
    EXPECT_EQ(ScriptTables::narrowing().size(), 4u);
    EXPECT_EQ(ScriptTables::narrowing().at(Script::cyrillic), cyrillicCodes);
    EXPECT_EQ(Scripts::allCases().size(), 32u);
    EXPECT_EQ(Scripts::rawValue(Script::japanese), QStringLiteral("Japanese"));
    EXPECT_EQ(Scripts::fromRawValue(QStringLiteral("Hangul")), Script::hangul);
    EXPECT_FALSE(Scripts::fromRawValue(QStringLiteral("hangul")));
    EXPECT_EQ(Verdicts::fromRawValue(QStringLiteral("narrowing")), Verdict::narrowing);
    // Every script but japanese has a range.
    std::set<Script> seen;
    for (const auto& row : r)
        seen.insert(row.script);
    EXPECT_EQ(seen.size(), 31u);
    EXPECT_FALSE(seen.contains(Script::japanese));
}

TEST(GlosselRouter, ScriptOfOneScalarAtTheBounds) {
    EXPECT_EQ(Router::script(0x41), Script::latin);
    EXPECT_EQ(Router::script(0x24F), Script::latin);
    EXPECT_EQ(Router::script(0xD7), Script::latin);
    EXPECT_EQ(Router::script(0xD7AF), Script::hangul);
    EXPECT_FALSE(Router::script(0x250));
    EXPECT_FALSE(Router::script(0x40));
    EXPECT_FALSE(Router::script(0x301));
    EXPECT_FALSE(Router::script(0x10000));
}

TEST(GlosselRouter, Routes) {
    struct Case {
        QString text;
        Route route;
    };
    const std::vector<Case> cases{
        {QStringLiteral("12, 34 - !"), {Verdict::ambiguous, {}, std::nullopt}},
        {QString(), {Verdict::ambiguous, {}, std::nullopt}},
        {u(u"\u4E2D\u6587\u5B57\u306E\u306F"), {Verdict::decisive, {QStringLiteral("ja")}, Script::japanese}},
        {u(u"\u4E2D\u6587"), {Verdict::decisive, {QStringLiteral("zh")}, Script::han}},
        {repeat(u"\u03B1", 8) + QStringLiteral(" ") + QString(10, u'e'), {Verdict::decisive, {QStringLiteral("el")}, Script::greek}},
        {u(u"\u03B1") + QString(10, u'e'), {Verdict::ambiguous, {}, Script::latin}},
        {repeat(u"\u03B1", 3) + repeat(u"\u05D0", 3), {Verdict::decisive, {QStringLiteral("he")}, Script::hebrew}},
        {u(u"\u043F\u0440\u0438\u0432\u0435\u0442"), {Verdict::narrowing, cyrillicCodes, Script::cyrillic}},
        {u(u"\u0436abc"), {Verdict::ambiguous, {}, Script::latin}},
        {u(u"\u0436\u0436abcdef"), {Verdict::narrowing, cyrillicCodes, Script::cyrillic}},
        {u(u"abc\u0436\u0436\u0436"), {Verdict::narrowing, cyrillicCodes, Script::cyrillic}},
        {u(u"hello \u3042 world"), {Verdict::decisive, {QStringLiteral("ja")}, Script::japanese}},
    };
    for (const auto& c : cases) {
        const Route r = Router::route(c.text);
        EXPECT_EQ(r, c.route) << c.text.toStdString() << " -> " << Verdicts::rawValue(r.verdict).toStdString();
    }
}

TEST(GlosselRouter, PresenceAndDominance) {
    Router::Histogram h{{Script::latin, 3}, {Script::greek, 1}};
    EXPECT_FALSE(Router::presence(h, {Script::greek}));
    EXPECT_FALSE(Router::presence({}, {Script::greek}));
    h[Script::greek] = 3;
    EXPECT_EQ(Router::presence(h, {Script::greek}), Script::greek);
    EXPECT_EQ(Router::dominantScript(u(u"ab\u03B1\u03B2")), Script::latin);  // tie: "Latin" > "Greek"
    EXPECT_FALSE(Router::dominantScript(QStringLiteral("123")));
}
