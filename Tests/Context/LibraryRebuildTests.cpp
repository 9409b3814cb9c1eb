#include "ContextIndexer.h"
#include "LibraryFixture.h"
#include "LibraryRebuild.h"
#include "LibraryWriteLock.h"
#include "Log.h"
#include "NoteEditor.h"
#include "PageDocument.h"
#include "ReviewActions.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace LibraryFixture;

QStringList g_rebuildLog;
void captureRebuildLog(const QString& line) { g_rebuildLog.append(line); }

// Start-up's rebuild returns at once, waits its turn behind a page edit under
// way, then writes the folders, the pages and the index.
TEST(LibraryRebuild, RunsBesideItsCallerAndAfterAPageEdit) {
    QTemporaryDir dir;
    write(dir.filePath("Calls/c.md"), "---\ndate: 2026-03-01T10:00:00Z\nparticipants: [Zed]\n---\n");
    std::atomic<bool> done{false};
    std::atomic<int> niceness{0};
    LibraryRebuild rebuild;
    {
        const LibraryWriteLock pageEdit;
        rebuild.start(dir.path(), "Owner", [&] {
            niceness = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
            done = true;
        });
        QThread::msleep(200);
        EXPECT_FALSE(rebuild.finished());
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("INDEX.md")));
    }
    rebuild.wait();
    EXPECT_TRUE(rebuild.finished());
    EXPECT_TRUE(done);
    // It yields to the window: the rebuild's thread runs at a lower priority.
    EXPECT_EQ(niceness, std::min(19, ::getpriority(PRIO_PROCESS, 0) + LibraryRebuild::kNiceness));
    EXPECT_TRUE(read(dir.filePath("INDEX.md")).contains("[[Zed]]"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("People/Zed.md")));
    for (const char* folder : {"Projects", "Dictations"}) EXPECT_TRUE(QFileInfo(dir.filePath(folder)).isDir()) << folder;
}

// A library that cannot be made is logged; start-up goes on and hears the end.
TEST(LibraryRebuild, AFailureIsLoggedAndStillEnds) {
    QTemporaryDir dir;
    const QString notAFolder = write(dir.filePath("file"), "x");
    g_rebuildLog.clear();
    Log::setSink(captureRebuildLog);
    std::atomic<bool> done{false};
    LibraryRebuild rebuild;
    rebuild.start(notAFolder, "Owner", [&] { done = true; });
    rebuild.wait();
    Log::setSink(nullptr);
    EXPECT_TRUE(done);
    ASSERT_EQ(g_rebuildLog.size(), 1);
    EXPECT_TRUE(g_rebuildLog.first().startsWith("Quillory: library index not rebuilt: ")) << g_rebuildLog.first().toStdString();
    LibraryRebuild neverStarted;
    neverStarted.wait();  // returns at once
    EXPECT_FALSE(neverStarted.finished());
}

// A quit stops the rebuild at its next file instead of waiting for the whole
// library: the pages it made are whole, the index is the one from before,
// no temporary copy is left, and start-up's completion does not run.
TEST(LibraryRebuild, StopsAtItsNextFileAndLeavesWholeFiles) {
    QTemporaryDir dir;
    constexpr int people = 1000;
    for (int i = 0; i < people; ++i)
        write(dir.filePath(QStringLiteral("Calls/2026-03-01 1000 Call %1.md").arg(i)),
              QStringLiteral("---\ndate: 2026-03-01T10:00:00Z\nparticipants: [Person %1]\n---\n").arg(i).toUtf8());
    const QByteArray before = "# Quillory Index\nUpdated 2026-01-01 09:00\n";
    write(dir.filePath("INDEX.md"), before);
    std::atomic<bool> done{false};
    LibraryRebuild rebuild;
    rebuild.start(dir.path(), "Owner", [&] { done = true; });
    // Once its first page is there it is well inside its work.
    const QDir peopleDir(dir.filePath("People"));
    QDeadlineTimer deadline(60000);
    while (peopleDir.entryList({"*.md"}, QDir::Files).isEmpty() && !deadline.hasExpired()) QThread::msleep(1);
    rebuild.stop();
    EXPECT_TRUE(rebuild.finished());
    EXPECT_FALSE(done);
    EXPECT_EQ(read(dir.filePath("INDEX.md")).toUtf8(), before);
    const QStringList pages = peopleDir.entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(pages.isEmpty());
    EXPECT_LT(pages.size(), people) << "the rebuild ran to its end";
    for (const QString& page : pages) {
        ASSERT_TRUE(page.endsWith(".md")) << "left behind: " << page.toStdString();
        const QString text = read(peopleDir.filePath(page));
        EXPECT_TRUE(text.startsWith("---\ndescription:") && text.contains("\n# " + page.chopped(3) + "\n"))
            << page.toStdString() << ": " << text.toStdString();
    }
    for (const QString& entry : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_EQ(entry, "INDEX.md") << "left behind: " << entry.toStdString();
}

// Stopped before it reads, it writes nothing at all.
TEST(ContextIndexer, AStoppedRebuildWritesNothing) {
    QTemporaryDir dir;
    write(dir.filePath("Calls/c.md"), "---\ndate: 2026-03-01T10:00:00Z\nparticipants: [Zed]\nprojects: [Atlas]\n---\n");
    const QByteArray project = "---\ndescription: Atlas\n---\n\n# Atlas\n";
    write(dir.filePath("Projects/Atlas.md"), project);
    std::stop_source quit;
    quit.request_stop();
    ContextIndexer::regenerate(dir.path(), QDateTime::currentDateTime(), "Owner", quit.get_token());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("INDEX.md")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("People/Zed.md")));
    EXPECT_EQ(read(dir.filePath("Projects/Atlas.md")).toUtf8(), project);
    ContextIndexer::regenerate(dir.path(), QDateTime::currentDateTime(), "Owner");
    EXPECT_TRUE(read(dir.filePath("INDEX.md")).contains("[[Zed]]"));
    EXPECT_TRUE(read(dir.filePath("Projects/Atlas.md")).contains("[[c]]"));
}

// The page writers take their turn behind a rebuild (or another writer) that
// holds it, so neither writes over what the other just wrote.
TEST(LibraryWriteLock, PageWritersWaitTheirTurn) {
    struct Case {
        const char* name;
        std::function<void(const QString& root)> write;
        const char* page;
        const char* written;
    };
    const Case cases[] = {
        {"owner's page text",
         [](const QString& root) {
             PageDocument::load(root + "/People/Ann.md")->savingUserBody("# Ann\n\nMet in Lyon.\n");
         },
         "People/Ann.md", "Met in Lyon."},
        {"aliases", [](const QString& root) { ReviewActions::setAliases("Ann", {"Anne"}, root); }, "People/Ann.md",
         "aliases: [Anne]"},
        {"a new person's page", [](const QString& root) { NoteEditor::createPersonPageIfMissing("Bo", root); },
         "People/Bo.md", "# Bo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        write(dir.filePath("People/Ann.md"), "---\ndescription:\naliases: []\n---\n\n# Ann\n");
        std::optional<LibraryWriteLock> rebuilding;
        rebuilding.emplace();
        std::atomic<bool> wrote{false};
        std::thread writer([&] {
            c.write(dir.path());
            wrote = true;
        });
        QThread::msleep(200);
        EXPECT_FALSE(wrote);
        EXPECT_FALSE(read(dir.filePath(c.page)).contains(c.written));
        rebuilding.reset();
        writer.join();
        EXPECT_TRUE(read(dir.filePath(c.page)).contains(c.written)) << read(dir.filePath(c.page)).toStdString();
    }
}

}  // namespace
