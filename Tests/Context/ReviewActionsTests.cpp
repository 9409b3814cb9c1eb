#include "CaptureJournal.h"
#include "EditFixture.h"
#include "Frontmatter.h"
#include "LibraryFixture.h"
#include "NoteEditor.h"
#include "PeoplePagesChanges.h"
#include "ReviewActions.h"

#include "TextLiterals.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using LibraryFixture::read;


QList<QJsonObject> journal(const QString& event) {
    QList<QJsonObject> rows;
    for (const QByteArray& line : read(CaptureJournal::defaultURL()).toUtf8().split('\n')) {
        QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.value(QStringLiteral("event")).toString() != event) continue;
        row.remove(QStringLiteral("ts"));
        row.remove(QStringLiteral("event"));
        rows.append(row);
    }
    return rows;
}

// Two pages of one person and three call notes, two of which name the loser.
struct MergeLibrary : EditLibrary {
    QString robert, bo, n1, n2, n3;
    MergeLibrary() {
        robert = LibraryFixture::write(root + s("/People/Robert.md"),
                                       "---\ndescription: CTO\naliases: [Rob]\n---\n\n# Robert\n\nLikes tea.\n\n"
                                       "## Calls\n\n- 2026-03-02 [[B call]]\n- 2026-03-01 [[A call]] - kickoff (call)\n");
        bo = LibraryFixture::write(root + s("/People/Bo.md"),
                                   "---\ndescription:\naliases: [Bobby, robert]\n---\n\n\n# Bo\nMet at the fair.\n\n"
                                   "## Calls\n\n- 2026-03-03 [[C call]]\n- 2026-03-01 [[A call]] - other gist\n");
        n1 = addNote(s("n1.md"), s("---\nparticipants: [bo, Ann]\n---\n\n**bo** [00:00:01]: hi\n"));
        n2 = addNote(s("n2.md"), s("---\nparticipants: [Ann]\n---\n\n**Ann** [00:00:01]: Bo?\n"));
        n3 = addNote(s("n3.md"), s("---\nparticipants: [Bo]\n---\n\n**Bo** [00:00:01]: yes\n"));
    }
};

TEST(ReviewActionsText, NormalizedAliasesAndProse) {
    EXPECT_EQ(ReviewActions::normalizedAliases({s("Ann"), s("ann"), s(" "), s("[Bo]"), s(", "), s("Cy,Dee"), s("")}, s("ANN")),
              QStringList({s("Bo"), s("Cy Dee")}));
    EXPECT_EQ(ReviewActions::normalizedAliases({s("Ann"), s("ANN")}), QStringList({s("Ann")}));

    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"\n \n# Ann\nMet at the fair.", "Met at the fair."},
        {"## Notes\nText", "## Notes\nText"},
        {"Plain\n# Later", "Plain\n# Later"},
        {"# Only\n\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ReviewActions::proseBelowTitle(s(c.text)), s(c.expected)) << c.text;
}

TEST(ReviewActionsAliases, SetAliasesMakesThePageAndWritesTheCleanList) {
    EditLibrary library;
    const quint64 changes = PeoplePagesChanges::count();
    EXPECT_EQ(ReviewActions::setAliases(s("Dana"), {s("Dee"), s("dana"), s("D,a")}, library.root),
              QStringList({s("Dee"), s("D a")}));
    const QString page = library.root + s("/People/Dana.md");
    EXPECT_EQ(read(page), s("---\ndescription:\naliases: [Dee, D a]\n---\n\n# Dana\n"));
    EXPECT_TRUE(QFileInfo::exists(library.root + s("/INDEX.md")));
    EXPECT_GE(PeoplePagesChanges::count(), changes + 2);  // created, then aliases written

    EXPECT_EQ(ReviewActions::setAliases(s("Dana"), {}, library.root), QStringList());
    EXPECT_EQ(Frontmatter::value(read(page), s("aliases")), s("[]"));
    EXPECT_EQ(journal(s("alias-edit")).size(), 2);
    EXPECT_EQ(journal(s("alias-edit")).front(),
              QJsonObject({{"person", "Dana"}, {"aliases", QJsonArray({"Dee", "D a"})}}));
}

TEST(ReviewActionsMerge, FoldsPagesRenamesNotesAndDeletesTheLoser) {
    MergeLibrary library;
    const QStringList changed = ReviewActions::mergePerson(s("Bo"), s("Robert"), library.root);
    EXPECT_EQ(changed, QStringList({library.n1, library.n3}));
    EXPECT_FALSE(QFileInfo::exists(library.bo));
    // The index rebuild at the end writes the calls section from the notes.
    const QString page = read(library.robert);
    EXPECT_TRUE(page.startsWith(s("---\ndescription: CTO\naliases: [Bo, Rob, Bobby]\n---\n\n# Robert\n\nLikes tea.\n\n"
                                  "## Merged from Bo\n\nMet at the fair.\n\n## Calls\n\n")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(s("[[n1]]")) && page.contains(s("[[n3]]")) && !page.contains(s("[[n2]]")));
    EXPECT_EQ(read(library.n1), s("---\nparticipants: [Robert, Ann]\n---\n\n**Robert** [00:00:01]: hi\n"));
    EXPECT_EQ(read(library.n2), s("---\nparticipants: [Ann]\n---\n\n**Ann** [00:00:01]: Bo?\n"));
    EXPECT_EQ(read(library.n3), s("---\nparticipants: [Robert]\n---\n\n**Robert** [00:00:01]: yes\n"));
    EXPECT_EQ(journal(s("review-merge")), QList<QJsonObject>({QJsonObject{{"loser", "Bo"}, {"winner", "Robert"}, {"notes", 2}}}));
}

TEST(ReviewActionsMerge, LoserWithoutPageStillBecomesAnAlias) {
    MergeLibrary library;
    QFile::remove(library.bo);
    EXPECT_EQ(ReviewActions::mergePerson(s("BO"), s("Robert"), library.root), QStringList({library.n1, library.n3}));
    EXPECT_EQ(Frontmatter::value(read(library.robert), s("aliases")), s("[BO, Rob]"));
    EXPECT_TRUE(read(library.robert).contains(s("\n# Robert\n\nLikes tea.\n\n## Calls\n")));
    EXPECT_FALSE(read(library.robert).contains(s("Merged from")));
}

// A merge whose two sides are one page or one person would delete the page
// it keeps: refused, and nothing is written.
TEST(ReviewActionsMerge, SelfMergesAreRefused) {
    struct Case {
        const char* from;
        const char* into;
    };
    const Case cases[] = {
        {"bo", "Bo"},          // the same name in another case
        {"Bo:", "Bo/"},        // two spellings of one page file
        {"Bo", "Bobby"},       // into an alias on the loser's page that has no page
        {"Bo", "Bobster"},     // into an alias from the alias file
    };
    for (const Case& c : cases) {
        MergeLibrary library;
        LibraryFixture::write(library.root + s("/EntityAliases.md"), "# Aliases\n\n## People\n\n- Bobster -> Bo\n");
        const QString before = read(library.bo);
        EXPECT_THROW(ReviewActions::mergePerson(s(c.from), s(c.into), library.root), ReviewActions::MergeError) << c.into;
        EXPECT_EQ(read(library.bo), before) << c.into;
        EXPECT_EQ(read(library.n3), s("---\nparticipants: [Bo]\n---\n\n**Bo** [00:00:01]: yes\n")) << c.into;
        EXPECT_FALSE(QFileInfo::exists(library.root + s("/People/Bobby.md"))) << c.into;
        EXPECT_TRUE(journal(s("review-merge")).isEmpty()) << c.into;
    }
}

TEST(ReviewActionsNote, CreatePageAndAliasParticipant) {
    MergeLibrary library;
    ReviewActions::createPage(library.n2, s("Ann"), library.root);
    EXPECT_TRUE(read(library.root + s("/People/Ann.md")).startsWith(s("---\ndescription:\naliases: []\n---\n\n# Ann\n")));
    EXPECT_EQ(journal(s("review-create-page")), QList<QJsonObject>({QJsonObject{{"note", "n2.md"}, {"name", "Ann"}}}));

    // Already an alias in another case: the page stays, the note is renamed.
    const QString n4 = library.addNote(s("n4.md"), s("---\nparticipants: [BOBBY]\n---\n\n**BOBBY** [00:00:01]: hi\n"));
    ReviewActions::aliasParticipant(n4, s("BOBBY"), s("Bo"), library.root);
    EXPECT_EQ(Frontmatter::value(read(library.bo), s("aliases")), s("[Bobby, robert]"));
    EXPECT_EQ(read(n4), s("---\nparticipants: [Bo]\n---\n\n**Bo** [00:00:01]: hi\n"));
    ReviewActions::aliasParticipant(library.n1, s("bo"), s("Bo"), library.root);
    EXPECT_EQ(Frontmatter::value(read(library.bo), s("aliases")), s("[Bobby, robert, bo]"));
    EXPECT_EQ(read(library.n1), s("---\nparticipants: [Bo, Ann]\n---\n\n**Bo** [00:00:01]: hi\n"));
    EXPECT_EQ(journal(s("review-alias")).size(), 2);
}

TEST(ReviewActionsNote, MarkNotAName) {
    struct Case {
        const char* frontmatter;
        const char* expected;
    };
    const Case cases[] = {
        {"participants: [Zoom]\nnamed_by: {\"Zoom\":\"m\"}\nparticipants_auto: [Zoom]", "participants: []"},
        {"participants: [Ann, Zoom]\nnamed_by: {\"Ann\":\"m\",\"Zoom\":\"m\"}\nparticipants_auto: [Zoom, Ann]",
         "participants: [Ann]\nnamed_by: {\"Ann\":\"m\"}\nparticipants_auto: [Ann]"},
        {"named_by: {oops\nparticipants: [Zoom]", "named_by: {oops\nparticipants: []"},
    };
    for (const Case& c : cases) {
        EditLibrary library;
        const QString note = library.addNote(s("z.md"), s("---\n") + s(c.frontmatter) + s("\n---\n\n**Zoom** [1]: hi\n"));
        ReviewActions::markNotAName(note, s("Zoom"), library.root);
        EXPECT_EQ(read(note), s("---\n") + s(c.expected) + s("\n---\n\n**Zoom** [1]: hi\n")) << c.frontmatter;
        EXPECT_TRUE(read(library.root + s("/EntityAliases.md")).contains(s("- Zoom\n"))) << c.frontmatter;
        EXPECT_EQ(journal(s("review-not-a-name")), QList<QJsonObject>({QJsonObject{{"note", "z.md"}, {"name", "Zoom"}}}));
    }
}

}  // namespace
