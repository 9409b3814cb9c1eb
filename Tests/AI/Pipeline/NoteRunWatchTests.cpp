#include "ChildProcess.h"
#include "NoteRunLock.h"
#include "NoteRunWatch.h"
#include "TextLiterals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

bool toldWithin(const std::atomic<int>& told, int before) {
    QDeadlineTimer deadline(10000);
    while (told <= before && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return told > before;
}

// Runs of other processes begin and end without a word to this one: the
// watch tells of a lock taken, of one let go, of a process killed while it
// held one, whose file stays, and of a lock taken again on that file, which
// makes no file. Lookers do not count.
TEST(NoteRunWatch, TellsOfRunsBegunAndEndedInAnyProcess) {
    std::atomic<int> told{0};
    NoteRunWatch watch([&] { ++told; }, std::chrono::hours(1));
    ASSERT_TRUE(watch.watching());
    auto lock = std::make_unique<NoteRunLock>(s("/calls/a.m4a"));
    int before = told;
    ASSERT_TRUE(lock->tryTake({}));
    EXPECT_TRUE(toldWithin(told, before)) << "taken";
    before = told;
    lock.reset();
    EXPECT_TRUE(toldWithin(told, before)) << "let go";

    const QString left = NoteRunLock::folder() + s("/0123456789abcdef0123456789abcdef.lock");
    ASSERT_TRUE(QFile(left).open(QIODevice::WriteOnly));
    QCoreApplication::processEvents();
    before = told;
    const ChildProcess::Result killed = ChildProcess::run(s("/bin/sh"), {s("-c"), s("exec 3>>\"$0\"; kill -9 $$"), left},
                                                          std::chrono::seconds(30));
    ASSERT_TRUE(killed.crashed) << killed.startError.toStdString();
    EXPECT_TRUE(toldWithin(told, before)) << "killed holding it";

    // Lookers do not count.
    QCoreApplication::processEvents();
    before = told;
    EXPECT_EQ(NoteRunLock::holder(s("/calls/a.m4a")), std::nullopt);
    QFile(left).open(QIODevice::ReadOnly);
    QDeadlineTimer quiet(300);
    while (!quiet.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(told.load(), before);

    // A run killed while it held the note leaves its file there, unheld,
    // saying who it was: the next run of the note takes the lock on that
    // file, which makes no file.
    const QDir folder(NoteRunLock::folder());
    QString file;
    {
        NoteRunLock first(s("/calls/b.m4a"));
        ASSERT_TRUE(first.tryTake({}));
        file = folder.filePath(folder.entryList({s("*.lock")}, QDir::Files).filter(QRegularExpression(s("^(?!0123)"))).value(0));
    }
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write(R"({"origin":"command-line","transcribes":false,"pid":1,"run":"first"})");
    kept.close();
    QString leftBy;
    EXPECT_EQ(NoteRunLock::holder(s("/calls/b.m4a"), &leftBy), std::nullopt);
    EXPECT_EQ(leftBy, s("first"));
    QDeadlineTimer settle(200);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    before = told;
    NoteRunLock second(s("/calls/b.m4a"));
    ASSERT_TRUE(second.tryTake({CallRunOrigin::CommandLine, false, false, s("second")}));
    EXPECT_TRUE(toldWithin(told, before)) << "taken again on a file left";
    ASSERT_TRUE(NoteRunLock::holder(s("/calls/b.m4a"), &leftBy));
    EXPECT_EQ(NoteRunLock::holder(s("/calls/b.m4a"))->id, s("second"));
    EXPECT_EQ(leftBy, QString());
}

// What no event tells (a file system that reports nothing of another
// machine's writes) is asked for every few seconds, and only while a lock
// file is there.
TEST(NoteRunWatch, PollsOnlyWhileALockFileIsThere) {
    // A file a killed run left, there before the watch begins.
    QDir().mkpath(NoteRunLock::folder());
    const QString left = NoteRunLock::folder() + s("/0123456789abcdef0123456789abcdef.lock");
    ASSERT_TRUE(QFile(left).open(QIODevice::WriteOnly));
    std::atomic<int> told{0};
    NoteRunWatch watch([&] { ++told; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(watch.polling());
    ASSERT_TRUE(QFile::remove(left));
    QDeadlineTimer gone(300);
    while (!gone.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(watch.polling());

    auto lock = std::make_unique<NoteRunLock>(s("/calls/c.m4a"));
    ASSERT_TRUE(lock->tryTake({}));
    QDeadlineTimer held(1000);
    while (!held.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(watch.polling());
    EXPECT_GE(told.load(), 5) << "told by the poll while the lock is held";
    // Let go: removed, then closed.
    lock.reset();
    QDeadlineTimer let(500);
    while (!let.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(watch.polling());
    const int after = told;
    QDeadlineTimer quiet(500);
    while (!quiet.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(told.load(), after);
}

}  // namespace
