// One owner's road through a call note: a receipt plays the recording and
// lights its turn, a speaker becomes a new person, a proposal is confirmed
// and a project made, and on the person's page an alias is added, the prose
// saved and the person merged. Real files, the real note services, the real
// player on a private sound server; only the pipeline's re-runs are fake.
#include "AudioFixtures.h"
#include "AudioPlayerBar.h"
#include "AudioPlayerModel.h"
#include "ContextCard.h"
#include "PaneFixture.h"
#include "PersonPageView.h"
#include "PrivatePulseServer.h"
#include "ProjectHomeView.h"
#include "StreamStore.h"
#include "TextLiterals.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace {

using WindowLibrary::waitFor;

QString readRoadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Outlives the process's sound-server connection, which is torn down at
// exit.
PrivatePulseServer& soundServer() {
    static PrivatePulseServer server;
    return server;
}

TEST(ReadingPaneRoad, FromReceiptToMerge) {
    PrivatePulseServer& sound = soundServer();
    QString error;
    ASSERT_TRUE(sound.start(&error)) << error.toStdString();
    PaneLibrary library;
    // The recording the note names: 75 s, in the recordings folder.
    QDir().mkpath(QuilloryPaths::audioDir());
    AudioFixtures::sine(QuilloryPaths::audioDir() + s("/2026-03-09_1330-AB.m4a"), 330, 0.2, 75.0);
    WindowLibrary::put(library.note, PaneLibrary::callText().replace("Kickoff agreed. [00:00:05]", "Kickoff agreed. [00:00:45]"));

    ReadingPane pane(library.services());
    pane.resize(760, 640);
    pane.show();
    openAndWait(pane, *library.listed());
    ASSERT_NE(pane.player(), nullptr);
    ASSERT_NE(pane.summaryLabel(), nullptr);
    ASSERT_TRUE(pane.summaryLabel()->text().contains(s("quillory-seek:45")));

    // 1. The 0:45 receipt plays; the turn that starts at 0:45 lights up.
    emit pane.summaryLabel()->linkActivated(s("quillory-seek:45"));
    ASSERT_TRUE(waitFor([&] { return pane.player()->model().playing() && pane.player()->model().position() >= 45; }, 15000))
        << sound.log().toStdString();
    EXPECT_LT(pane.player()->model().position(), 60);
    ASSERT_TRUE(waitFor([&] { return pane.transcript()->playingRows() == QList<int>{2}; }, 5000));
    EXPECT_EQ(pane.transcript()->turns().at(2).seconds, std::optional<double>(45));
    pane.player()->model().stop();

    // 2. "Remote 1" becomes a new person.
    const QString rawBefore = readRoadFile(library.raw);
    pane.openPrompt(ReadingPaneText::PromptKind::RenameToNewPerson, s("Remote 1"));
    ASSERT_NE(pane.namePrompt(), nullptr);
    pane.runPrompt(s("Zed"));
    EXPECT_TRUE(readRoadFile(library.note).contains(s("**Zed** [00:00:20]")));
    EXPECT_TRUE(readRoadFile(library.raw).contains(s("**Zed** [00:00:20]")));
    EXPECT_NE(readRoadFile(library.raw), rawBefore);
    EXPECT_TRUE(QFileInfo::exists(library.root + s("/People/Zed.md")));
    EXPECT_TRUE(readRoadFile(library.root + s("/INDEX.md")).contains(s("Zed")));
    EXPECT_EQ(library.reruns.summaries(), 1);
    ASSERT_TRUE(waitFor([&] { return pane.body() && pane.body()->turns.at(1).speaker == s("Zed"); }));

    // 3. The proposal is confirmed; a new project is assigned and lists the note.
    pane.setNote(*library.listed());
    pane.decideProposal(true, s("Other"), s("Dana"));
    EXPECT_TRUE(NoteParser::listInline(readRoadFile(library.note), s("participants")).contains(s("Dana")));
    EXPECT_EQ(library.reruns.summaries(), 2);
    pane.openPrompt(ReadingPaneText::PromptKind::NewProject);
    pane.runPrompt(s("Launch"));
    const auto launch = PageDocument::load(library.root + s("/Projects/Launch.md"));
    ASSERT_TRUE(launch.has_value());
    ProjectHomeView project(*launch, StreamStore::scan(library.root).notes, library.services().root);
    ASSERT_EQ(project.linked().size(), 1);
    EXPECT_EQ(project.linked().front().url, library.note);
    EXPECT_EQ(library.reruns.summaries(), 2);

    // 4. On Zed's page: an alias, the prose, then a merge into Anna.
    const auto zed = PageDocument::load(library.root + s("/People/Zed.md"));
    ASSERT_TRUE(zed.has_value());
    PersonPageView person(*zed, StreamStore::scan(library.root).notes, library.root);
    person.addAlias(s("Zedd"));
    EXPECT_EQ(PageDocument::load(zed->url)->aliases, QStringList{s("Zedd")});
    person.card()->editOrSave();
    person.card()->setDraft(s("# Zed\n\nJoins from the Berlin office."));
    person.card()->editOrSave();
    EXPECT_FALSE(person.card()->editing());
    EXPECT_TRUE(readRoadFile(zed->url).contains(s("Joins from the Berlin office.")));
    EXPECT_EQ(person.mergeNoteCount(), 1);
    QList<QStringList> merged;
    QObject::connect(&person, &PersonPageView::merged,
                     [&](const QString& target, const QStringList& notes) { merged.append(QStringList{target} + notes); });
    person.merge(s("Anna"));
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged.front(), (QStringList{s("Anna"), library.note}));
    EXPECT_FALSE(QFileInfo::exists(zed->url));
    EXPECT_TRUE(readRoadFile(library.note).contains(s("**Anna** [00:00:20]")));
}

}  // namespace
