#include "ReviewFlags.h"
#include "SettingsSandbox.h"

#include "TextLiterals.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using ReviewFlags::Flag;
using ReviewFlags::Kind;


QString note(const char* frontmatter, const char* body = "") {
    return s("---\n") + s(frontmatter) + s("\n---\n") + s(body);
}

TEST(ReviewFlagsKinds, RawValuesTitlesAndIds) {
    QStringList raws;
    for (Kind kind : ReviewFlags::allKinds()) {
        raws.append(ReviewFlags::rawValue(kind));
        EXPECT_EQ(ReviewFlags::kind(ReviewFlags::rawValue(kind)), kind);
    }
    EXPECT_EQ(raws, QStringList({s("overridden"), s("unknown-name"), s("named-once"), s("cleanup"), s("transcript")}));
    EXPECT_EQ(ReviewFlags::kind(s("Cleanup")), std::nullopt);
    EXPECT_EQ(ReviewFlags::title(Kind::UnknownName), s("participant without a People page"));
    EXPECT_EQ((Flag{Kind::UnknownName, s("Ann"), s("x")}).id(), s("unknown-name:Ann"));
    EXPECT_EQ((Flag{Kind::Cleanup, {}, s("cleanup partial")}).id(), s("cleanup:cleanup partial"));
}

TEST(ReviewFlagsNames, ModelNamesAndPlaceholders) {
    EXPECT_EQ(ReviewFlags::modelNames(note("named_by: {\"Bob\":\"a\",\"Ann\":\"b\"}")), QStringList({s("Ann"), s("Bob")}));
    for (const char* bad : {"named_by: [\"Ann\"]", "named_by: {\"Ann\":1}", "named_by: {oops", "label: x"})
        EXPECT_TRUE(ReviewFlags::modelNames(note(bad)).isEmpty()) << bad;
    for (const char* yes : {"Remote 2", "Speaker 10", "Local 1"}) EXPECT_TRUE(ReviewFlags::isPlaceholder(s(yes))) << yes;
    for (const char* no : {"remote 2", "Remote two", "Remote  2", "Speaker 2 ", "Mic"})
        EXPECT_FALSE(ReviewFlags::isPlaceholder(s(no))) << no;
}

TEST(ReviewFlagsFlags, EachCheck) {
    struct Case {
        const char* what;
        QString text;
        QStringList known;
        std::optional<QString> owner;
        QList<Flag> expected;
    };
    const QList<Case> cases = {
        {"model name replaced", note("participants: [Ann, Carl]\nnamed_by: {\"Ann\":\"m\",\"Bob\":\"m\"}",
                                     "## Conversation\nann ann bob bob"),
         {s("ann"), s("carl")}, std::nullopt,
         {{Kind::Overridden, s("Bob"), s("model named Bob, you replaced it")}}},
        {"placeholders, owner and known names", note("participants: [Remote 2, remote 2, Remote two, Ann, Owen, owen]"),
         {s("ann")}, s("Owen"),
         {{Kind::UnknownName, s("remote 2"), s("remote 2 has no People page or alias")},
          {Kind::UnknownName, s("Remote two"), s("Remote two has no People page or alias")},
          {Kind::UnknownName, s("owen"), s("owen has no People page or alias")}}},
        {"said once, inside longer words", note("participants: [Ann]\nnamed_by: {\"Ann\":\"m\"}", "## Conversation\n\nBanner.\n"),
         {s("Ann")}, std::nullopt, {{Kind::NamedOnce, s("Ann"), s("Ann is said 1 time in the transcript")}}},
        {"said never, no conversation", note("participants: [Ann]\nnamed_by: {\"Ann\":\"m\"}", "Ann Ann"),
         {s("Ann")}, std::nullopt, {{Kind::NamedOnce, s("Ann"), s("Ann is said 0 times in the transcript")}}},
        {"said twice", note("participants: [Ann]\nnamed_by: {\"Ann\":\"m\"}", "## Conversation\nANNA and ann"),
         {s("Ann")}, std::nullopt, {}},
        {"cleanup and transcript", note("cleanup: partial\ntranscript: partial"), {}, std::nullopt,
         {{Kind::Cleanup, {}, s("cleanup partial")}, {Kind::Transcript, {}, s("transcript partial")}}},
        {"clean and whole", note("cleanup: clean\ntranscript: Partial"), {}, std::nullopt, {}},
        {"no front matter", s("participants: [Zed]\ncleanup: raw\n"), {}, std::nullopt, {}},
        {"order of kinds", note("transcript: partial\ncleanup: raw\nparticipants: [Zed]\nnamed_by: {\"Yo\":\"m\"}"), {},
         std::nullopt,
         {{Kind::Overridden, s("Yo"), s("model named Yo, you replaced it")},
          {Kind::UnknownName, s("Zed"), s("Zed has no People page or alias")},
          {Kind::NamedOnce, s("Yo"), s("Yo is said 0 times in the transcript")},
          {Kind::Cleanup, {}, s("cleanup raw")},
          {Kind::Transcript, {}, s("transcript partial")}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReviewFlags::flags(c.text, c.known, c.owner), c.expected) << c.what;
}

TEST(ReviewFlagsReport, FixtureCallsFolder) {
    const ReviewFlags::Report report = ReviewFlags::report(s(CONTEXT_FIXTURES "/review"), s("Owner"));
    EXPECT_EQ(report.notes, 4);  // b.txt is no note, f.md is not UTF-8
    EXPECT_EQ(report.flagged, 3);
    const QMap<Kind, int> counts = {{Kind::Overridden, 2}, {Kind::UnknownName, 3}, {Kind::NamedOnce, 1},
                                    {Kind::Cleanup, 1}, {Kind::Transcript, 1}};
    EXPECT_EQ(report.counts, counts);
    const QList<ReviewFlags::FlaggedNote> worst = {
        {s("a.md"), {s("model named Bob, you replaced it"), s("Zed has no People page or alias"),
                     s("Bob is said 1 time in the transcript")}},
        {s("c.md"), {s("Yves has no People page or alias"), s("Xena has no People page or alias"),
                     s("transcript partial")}},
        {s("d.md"), {s("model named Carl, you replaced it"), s("cleanup partial")}},
    };
    EXPECT_EQ(report.worst, worst);

    QTemporaryDir empty;
    const ReviewFlags::Report none = ReviewFlags::report(empty.path(), std::nullopt);
    EXPECT_EQ(none.notes, 0);
    EXPECT_EQ(none.flagged, 0);
    EXPECT_TRUE(none.counts.isEmpty());
    EXPECT_TRUE(none.worst.isEmpty());
}

TEST(ReviewFlagsReport, EnabledOnlyInDeveloperMode) {
    SettingsSandbox sandbox;
    EXPECT_FALSE(ReviewFlags::enabled(sandbox.settings()));
    sandbox.settings().set(s("developerMode"), s("yes"));
    EXPECT_FALSE(ReviewFlags::enabled(sandbox.settings()));
    sandbox.settings().set(s("developerMode"), true);
    EXPECT_TRUE(ReviewFlags::enabled(sandbox.settings()));
}

}  // namespace
