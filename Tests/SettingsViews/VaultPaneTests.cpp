#include "CaptureJournal.h"
#include "Log.h"
#include "QuilloryPaths.h"
#include "SettingRow.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"
#include "VaultPane.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QStringList& vaultLogLines() {
    static QStringList lines;
    return lines;
}

int journalRows(const QString& event) {
    QFile file(CaptureJournal::defaultURL());
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(file.readAll().count("\"event\":\"" + event.toUtf8() + "\""));
}

struct VaultDesktop {
    QString chosen;
    QStringList alerts;
    QList<QUrl> opened;
    VaultPane::Desktop hooks() {
        return {[this](QWidget*, const QString&, const QString&) { return chosen; },
                [this](QWidget*, const QString& text, const QString& info) { alerts << text + s("|") + info; },
                [this](const QUrl& url) {
                    opened << url;
                    return true;
                }};
    }
};

TEST(VaultPaneTest, AnEmptyNotesFolderBecomesALibrary) {
    SettingsSandbox sandbox;
    QTemporaryDir dir;
    VaultDesktop desktop;
    desktop.chosen = dir.filePath(s("Notes/../My Notes"));
    VaultPane pane(desktop.hooks());
    pane.changeNotesFolder();
    const QString folder = dir.filePath(s("My Notes"));
    EXPECT_EQ(sandbox.settings().string(s("contextRoot")), folder);
    EXPECT_EQ(pane.folderRow()->sub(), folder);
    EXPECT_TRUE(QFile::exists(folder + s("/INDEX.md")));
    EXPECT_TRUE(QDir(folder + s("/Projects")).exists());
    EXPECT_FALSE(QFile::exists(folder + s("/.quillory-write-probe")));
    EXPECT_TRUE(desktop.alerts.isEmpty());
    pane.openLibrary();
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

TEST(VaultPaneTest, ARecordingsFolderChangesOnlyTheRecordings) {
    SettingsSandbox sandbox;
    QTemporaryDir dir;
    VaultDesktop desktop;
    VaultPane pane(desktop.hooks());
    const QString notes = pane.folderRow()->sub();
    desktop.chosen = dir.filePath(s("Audio"));
    pane.changeRecordingsFolder();
    EXPECT_EQ(sandbox.settings().string(s("audioRoot")), desktop.chosen);
    EXPECT_EQ(pane.recordingsRow()->sub(), desktop.chosen);
    EXPECT_EQ(QuilloryPaths::audioDir(), desktop.chosen);
    EXPECT_FALSE(sandbox.settings().contains(s("contextRoot")));
    EXPECT_EQ(pane.folderRow()->sub(), notes);
    EXPECT_FALSE(QFile::exists(desktop.chosen + s("/INDEX.md")));

    desktop.chosen.clear();  // cancelled
    pane.changeNotesFolder();
    pane.changeRecordingsFolder();
    EXPECT_EQ(sandbox.settings().string(s("audioRoot")), dir.filePath(s("Audio")));
    EXPECT_FALSE(sandbox.settings().contains(s("contextRoot")));
}

TEST(VaultPaneTest, AnUnwritableFolderIsReportedAndNothingChanges) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(s("plain-file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString below = dir.filePath(s("plain-file/folder"));
    Log::setSink([](const QString& line) { vaultLogLines() << line; });
    for (const bool notes : {true, false}) {
        SCOPED_TRACE(notes ? "notes" : "recordings");
        SettingsSandbox sandbox;
        vaultLogLines().clear();
        const int rowsBefore = journalRows(s("root-unwritable"));
        VaultDesktop desktop;
        desktop.chosen = below;
        VaultPane pane(desktop.hooks());
        const QString shownBefore = notes ? pane.folderRow()->sub() : pane.recordingsRow()->sub();
        notes ? pane.changeNotesFolder() : pane.changeRecordingsFolder();
        const QString what = notes ? s("notes folder") : s("recordings folder");
        ASSERT_EQ(vaultLogLines().size(), 1);
        EXPECT_TRUE(vaultLogLines().first().contains(what + s(" not writable at ") + below));
        EXPECT_EQ(journalRows(s("root-unwritable")), rowsBefore + 1);
        ASSERT_EQ(desktop.alerts.size(), 1);
        EXPECT_TRUE(desktop.alerts.first().startsWith(s("Quillory cannot write to that ") + what + s(".|") + below + s("\n\n")));
        EXPECT_TRUE(desktop.alerts.first().endsWith(s("Nothing was changed.")));
        EXPECT_FALSE(sandbox.settings().contains(notes ? s("contextRoot") : s("audioRoot")));
        EXPECT_EQ(notes ? pane.folderRow()->sub() : pane.recordingsRow()->sub(), shownBefore);
    }
    Log::setSink(nullptr);
}

TEST(VaultPaneTest, OpenHandsOnlyAFolderToTheDesktop) {
    SettingsSandbox sandbox;
    QTemporaryDir dir;
    QFile file(dir.filePath(s("library.md")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    sandbox.settings().set(s("contextRoot"), file.fileName());
    VaultDesktop desktop;
    VaultPane pane(desktop.hooks());
    pane.openLibrary();
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_FALSE(pane.openRow()->sub().isEmpty());
}

}  // namespace
