#include "CallProcessing.h"
#include "PipelineCallReruns.h"
#include "TextLiterals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The pane's re-runs on the real call processing runs, with a note that has
// neither audio nor a transcript: the runs leave it where it is.
TEST(PipelineCallRerunsTest, RunsReturnTheNoteAndTheSummaryStateIsPassedOn) {
    QTemporaryDir dir;
    const QString note = dir.filePath(s("Calls/2026-03-09 1330 Call.md"));
    QDir().mkpath(dir.filePath(s("Calls")));
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("---\ndate: 2026-03-09T13:30:00Z\nstatus: recorded\n---\n\nNothing yet.\n");
    file.close();

    CallProcessing runs{CallProcessing::Services{}};
    PipelineCallReruns reruns(runs);
    EXPECT_EQ(reruns.regenerate(note, dir.path(), s("Owner")), note);
    EXPECT_EQ(reruns.retranscribe(note, dir.path(), s("Owner"), s("pl")), note);

    QList<std::pair<QString, bool>> states;
    QObject::connect(&reruns, &CallReruns::summaryRegenState,
                     [&](const QString& path, bool pending) { states.append({path, pending}); });
    EXPECT_FALSE(reruns.isSummaryRegenPending(note));
    reruns.scheduleSummaryRegeneration(note, dir.path(), s("Owner"), std::chrono::hours(1));
    EXPECT_TRUE(reruns.isSummaryRegenPending(note));
    // The state arrives through the event loop.
    for (QDeadlineTimer deadline(5000); states.isEmpty() && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.front(), std::make_pair(note, true));
}

}  // namespace
