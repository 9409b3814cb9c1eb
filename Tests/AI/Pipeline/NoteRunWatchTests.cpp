#include "ChildProcess.h"
#include "NoteRunLock.h"
#include "NoteRunWatch.h"
#include "TextLiterals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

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
// watch tells of a lock taken, of one let go, and of a process killed while
// it held one, whose file stays.
TEST(NoteRunWatch, TellsOfRunsBegunAndEndedInAnyProcess) {
    std::atomic<int> told{0};
    NoteRunWatch watch([&] { ++told; });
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
}

}  // namespace
