#include "ContextCard.h"
#include "PaneFixture.h"
#include "PersonPageView.h"
#include "ProjectHomeView.h"
#include "StreamStore.h"
#include "TextLiterals.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString readPage(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct PageLibrary {
    TempHome home;
    QString root = home.path() + s("/Library");
    QString page(const QString& relative, const QByteArray& text) const {
        WindowLibrary::put(root + QLatin1Char('/') + relative, text);
        return root + QLatin1Char('/') + relative;
    }
    std::function<QString()> rootFn() const {
        return [r = root] { return r; };
    }
};

TEST(ContextCardTest, SavesKeepFrontMatterAndTheManagedSection) {
    const QByteArray front = "---\ndescription: Lead\naliases:\n  - Ann\n# a comment\n---\n";
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> draft;  // none: saved as edited
        QString expected;
    };
    const Case cases[] = {
        {"unchanged with calls", "\n# Anna\n\nWorks on [[Atlas]].\n## Calls\n\n- 2026-03-09 [[n]] gist\n", std::nullopt,
         s("\n# Anna\n\nWorks on [[Atlas]].\n\n## Calls\n\n- 2026-03-09 [[n]] gist\n")},
        {"too many blank lines", "\n# Anna\n\nText\n\n\n\n## Calls\n\n- x\n", std::nullopt, s("\n# Anna\n\nText\n\n## Calls\n\n- x\n")},
        {"no calls section", "\n# Anna\n\nText\n", s("# Anna\n\nNew text"), s("# Anna\n\nNew text")},
        {"typed calls dropped", "\n# Anna\n\nText\n\n## Calls\n\n- real\n", s("# Anna\n\nMore\n\n## Calls\n\n- typed\n"),
         s("# Anna\n\nMore\n\n## Calls\n\n- real\n")},
        {"owner section after calls moves up", "\n# Anna\n\n## Calls\n\n- real\n## Notes\n\nMine\n", std::nullopt,
         s("\n# Anna\n\n## Notes\n\nMine\n\n## Calls\n\n- real")},
    };
    for (const Case& c : cases) {
        PageLibrary library;
        const QString path = library.page(s("People/Anna.md"), front + c.body);
        ContextCard card(*PageDocument::load(path), library.rootFn());
        card.editOrSave();
        ASSERT_TRUE(card.editing()) << c.name;
        if (c.draft) card.setDraft(*c.draft);
        card.editOrSave();
        EXPECT_FALSE(card.editing()) << c.name;
        EXPECT_EQ(readPage(path), QString::fromUtf8(front) + c.expected) << c.name;
        EXPECT_EQ(card.document().body, c.expected) << c.name;
    }
}

TEST(ContextCardTest, DraftSurvivesRescansFailuresAndOtherEditors) {
    PageLibrary library;
    PaneLog log;
    const QString path = library.page(s("People/Anna.md"), "---\naliases: []\n---\n\n# Anna\n\nOld prose.\n");
    ContextCard card(*PageDocument::load(path), library.rootFn());
    card.editOrSave();
    card.setDraft(s("# Anna\n\nMy new prose."));
    // A rescan hands the card the page again.
    card.setDocument(*PageDocument::load(path));
    EXPECT_TRUE(card.editing());
    EXPECT_EQ(card.draft(), s("# Anna\n\nMy new prose."));

    // The page cannot be read: nothing is written, the editor stays open.
    const QByteArray before = "---\naliases: []\n---\n\n# Anna\n\n\xff broken\n";
    WindowLibrary::put(path, before);
    card.editOrSave();
    EXPECT_TRUE(card.editing());
    EXPECT_EQ(card.draft(), s("# Anna\n\nMy new prose."));
    EXPECT_EQ(QFile(path).size(), before.size());
    ASSERT_EQ(PaneLog::lines().size(), 1);
    EXPECT_TRUE(PaneLog::lines().front().startsWith(s("Quillory: page save failed: "))) << PaneLog::lines().front().toStdString();
    EXPECT_FALSE(card.notice()->isHidden());

    // Another editor changed the prose since "Edit": its text stays.
    WindowLibrary::put(path, "---\naliases: []\n---\n\n# Anna\n\nTheir prose.\n");
    card.editOrSave();
    EXPECT_TRUE(card.editing());
    EXPECT_TRUE(readPage(path).contains(s("Their prose.")));
    EXPECT_FALSE(card.reloadButton()->isHidden());
    card.reloadFromDisk();
    EXPECT_EQ(card.draft(), s("\n# Anna\n\nTheir prose.\n"));
    card.setDraft(s("# Anna\n\nBoth.\n"));
    card.editOrSave();
    EXPECT_FALSE(card.editing());
    EXPECT_EQ(readPage(path), s("---\naliases: []\n---\n# Anna\n\nBoth.\n"));
}

TEST(ContextCardTest, WritesOnlyPagesOfTheLibrary) {
    PageLibrary library;
    PaneLog log;
    const QString outside = library.page(s("Calls/Note.md"), "---\nx: 1\n---\n\nBody\n");
    ContextCard card(*PageDocument::load(outside), library.rootFn());
    card.editOrSave();
    card.setDraft(s("Replaced"));
    card.editOrSave();
    EXPECT_TRUE(card.editing());
    EXPECT_EQ(readPage(outside), s("---\nx: 1\n---\n\nBody\n"));
    EXPECT_EQ(PaneLog::lines().size(), 1);
}

TEST(PersonPageTest, AliasesApplyToWhatIsOnDiskAndKeepTheDraft) {
    PageLibrary library;
    const QString path = library.page(s("People/Anna.md"), "---\ndescription:\naliases: [Ann]\n---\n\n# Anna\n\nProse.\n");
    PersonPageView page(*PageDocument::load(path), {}, library.root);
    page.card()->editOrSave();
    page.card()->setDraft(s("# Anna\n\nDraft."));
    // Another editor adds an alias meanwhile.
    WindowLibrary::put(path, "---\ndescription:\naliases: [Ann, Annie]\n---\n\n# Anna\n\nProse.\n");
    page.aliasField()->setText(s("  Nan "));
    emit page.aliasField()->returnPressed();
    EXPECT_EQ(page.document().aliases, (QStringList{s("Ann"), s("Annie"), s("Nan")}));
    EXPECT_TRUE(page.aliasField()->text().isEmpty());
    EXPECT_EQ(page.findChildren<QWidget*>(s("aliasChip")).size(), 3);
    EXPECT_TRUE(page.card()->editing());
    EXPECT_EQ(page.card()->draft(), s("# Anna\n\nDraft."));
    page.removeAlias(s("Annie"));
    EXPECT_EQ(PageDocument::load(path)->aliases, (QStringList{s("Ann"), s("Nan")}));
}

TEST(PersonPageTest, AMergeNeverDeletesThePageItKeeps) {
    PageLibrary library;
    PaneLog log;
    const QString anna = library.page(s("People/Anna.md"), "---\naliases: []\n---\n\n# Anna\n");
    const QString spaced = library.page(s("People/Anna .md"), "---\naliases: []\n---\n\n# Anna \n");
    library.page(s("People/anna.md"), "---\naliases: []\n---\n\n# anna\n");
    library.page(s("People/Bob.md"), "---\naliases: []\n---\n\n# Bob\n");
    PersonPageView annaPage(*PageDocument::load(anna), {}, library.root);
    EXPECT_TRUE(annaPage.editable());
    EXPECT_EQ(annaPage.mergeCandidates(), (QStringList{s("Bob")}));
    // The page made elsewhere as "Anna .md": its name leads to "Anna.md".
    PersonPageView spacedPage(*PageDocument::load(spaced), {}, library.root);
    EXPECT_FALSE(spacedPage.editable());
    EXPECT_TRUE(spacedPage.mergeCandidates().isEmpty());
    SignalCount merged(&spacedPage, &PersonPageView::merged);
    spacedPage.merge(s("Anna"));
    spacedPage.addAlias(s("Annie"));
    EXPECT_EQ(merged.count(), 0);
    EXPECT_TRUE(QFileInfo::exists(anna));
    EXPECT_TRUE(QFileInfo::exists(spaced));
    EXPECT_EQ(readPage(anna), s("---\naliases: []\n---\n\n# Anna\n"));
    EXPECT_EQ(PaneLog::lines().size(), 2);
}

TEST(PersonPageTest, MergeReportsOnceAndListsCalls) {
    PaneLibrary library;
    const QString bea = library.root + s("/People/Bea.md");
    WindowLibrary::put(bea, "---\naliases: []\n---\n\n# Bea\n\n## Calls\n\n- 2026-03-09 [[2026-03-09 1330 Call Zoom]] Budget talk (Zoom)\n"
                            "- 2026-03-01 [[Gone]]\n");
    auto notes = QList<StreamNote>{*library.listed()};
    PersonPageView page(*PageDocument::load(bea), notes, library.root);
    EXPECT_EQ(page.findChildren<QWidget*>(s("callRow")).size(), 2);
    EXPECT_EQ(page.findChild<QLabel*>(s("pageSummary"))->text(), s("2 calls"));
    const auto calls = page.document().calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(page.noteFor(calls.at(0)).has_value());
    EXPECT_FALSE(page.noteFor(calls.at(1)).has_value());
    EXPECT_EQ(page.mergeCandidates(), (QStringList{s("Anna"), s("Bob")}));
    QList<QStringList> reports;
    QObject::connect(&page, &PersonPageView::merged,
                     [&](const QString& target, const QStringList& changed) { reports.append(QStringList{target} + changed); });
    page.merge(s("Bob"));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.front().front(), s("Bob"));
    EXPECT_FALSE(QFileInfo::exists(bea));
}

TEST(ProjectPageTest, ListsTheNotesOfItsFirstWord) {
    PageLibrary library;
    const QString atlas = library.page(s("Projects/Atlas Two.md"), "---\npeople: [Anna, Bob]\n---\n\n# Atlas Two\n\nSee [[Anna]].\n");
    auto noteWith = [](const char* project, NoteKind kind, int day) {
        StreamNote note;
        note.id = note.url = QString::asprintf("/n/%d.md", day);
        note.kind = kind;
        note.title = QString::asprintf("Note %d", day);
        note.date = QDateTime(QDate(2026, 3, day), QTime(9, 0));
        if (project) note.project = s(project);
        return note;
    };
    const QList<StreamNote> notes{noteWith("big atlas", NoteKind::Dictation, 9), noteWith("Two", NoteKind::Call, 8),
                                  noteWith(nullptr, NoteKind::Call, 7), noteWith("ATLAS", NoteKind::Call, 6)};
    ProjectHomeView page(*PageDocument::load(atlas), notes, library.rootFn());
    EXPECT_EQ(page.linked().size(), 2);
    EXPECT_EQ(page.findChildren<QWidget*>(s("noteRow")).size(), 2);
    EXPECT_TRUE(page.summaryLine()->text().startsWith(s("2 notes \u00B7 last note ")));
    EXPECT_EQ(page.findChildren<QWidget*>(s("personChip")).size(), 2);
    SignalCount opened(&page, &ProjectHomeView::openPerson);
    SignalCount openedNote(&page, &ProjectHomeView::openNote);
    page.setNotes({});
    EXPECT_EQ(page.findChildren<QWidget*>(s("noteRow")).size(), 0);
    EXPECT_EQ(page.summaryLine()->text(), s("0 notes"));
}

}  // namespace
