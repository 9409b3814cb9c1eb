// Call runs of the real program where things go wrong around them: a speech
// server that dies under a request, a configuration folder whose file system
// cannot lock, another process's run of the same note that renames it.
#include "CallRunHome.h"
#include "NoteRunLock.h"

#include <QDeadlineTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

QByteArray waitForLine(QProcess& process, const QByteArray& line, QByteArray& err) {
    QDeadlineTimer deadline(120000);
    while (!err.contains(line) && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
        err += process.readAllStandardError();
    }
    return err;
}

// The speech server is killed as it takes the run's first request with
// sound in it, and its supervisor starts it again: the run asks for the
// server again, sends the request once more, and completes.
TEST(CallRunRoad, ARunOutlivesItsSpeechServersRestart) {
    CallRunHome call;
    const QString died = call.h + s("/died");
    const QJsonObject heard{{"text", "Thank you for calling about the invoice."}};
    QJsonObject dies = heard;
    dies.insert(s("die_once"), died);
    call.setSpeechScript({{"replies", QJsonArray{dies}}, {"default", heard}});
    call.record();
    QProcess job;
    call.start(job, {s("-reprocessCall"), call.note});
    ASSERT_TRUE(job.waitForFinished(300000));
    const QByteArray err = job.readAllStandardError();
    ASSERT_TRUE(QFile::exists(died)) << "the server was never killed: " << err.toStdString();
    EXPECT_EQ(job.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(job.readAllStandardOutput(), QByteArray("REPROCESSED: ") + CallRunHome::kNoteName + '\n');
    const QByteArray log = call.log();
    EXPECT_TRUE(log.contains("restarting in")) << log.toStdString();
    EXPECT_TRUE(log.contains("the request goes once more")) << log.toStdString();
    EXPECT_FALSE(log.contains("pipeline failed")) << log.toStdString();
    const QString text = AtomicFile::readText(call.note).value_or(QString());
    EXPECT_TRUE(text.contains(s("\nstatus: analyzed\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(s("calling about the invoice"))) << text.toStdString();
}

// Every lock call of the program fails, as in a configuration folder on NFS
// without its lock daemon: a command-line job neither waits for ever for a
// run that is not there nor is refused; it runs unguarded and says so once.
TEST(CallRunRoad, AJobFinishesWhereNoFileCanBeLocked) {
    CallRunHome call;
    QProcess job;
    QProcessEnvironment env = call.env;
    env.insert(s("LD_PRELOAD"), s(QUILLORY_FAILING_LOCKS));
    // The sanitizers' runtime comes first in a sanitized program; the preload
    // only replaces fcntl.
    env.insert(s("ASAN_OPTIONS"), env.value(s("ASAN_OPTIONS")) + s(":verify_asan_link_order=0"));
    call.env = env;
    call.start(job, {s("-reprocessCall"), call.note});
    // Generous: without its recording the job ends at once.
    ASSERT_TRUE(job.waitForFinished(120000)) << "the job waits for ever";
    const QByteArray err = job.readAllStandardError();
    EXPECT_EQ(job.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QByteArray("REPROCESS-FAILED: transcription failed ") + CallRunHome::kNoteName)) << err.toStdString();
    EXPECT_FALSE(err.contains("in another Quillory process")) << err.toStdString();
    EXPECT_EQ(call.log().count("runs of a call are not guarded against other Quillory processes"), 1) << call.log().toStdString();
}

// Two command-line jobs of one call: the second waits for the first, whose
// analysis renames the note. The second runs the note under its new name,
// once, and names that; the old name is not written again.
TEST(CallRunRoad, AJobThatWaitedFollowsTheNoteItsRunRenamed) {
    CallRunHome call;
    call.ollama.setScript({{"models", QJsonObject{{"test-model", 1000}}},
                           {"answer", R"({"title": "Invoice for the office chairs"})"},
                           {"chat", QJsonObject{{"test-model", QJsonObject{{"delay_ms", 2000}}}}}});
    QProcess first, second;
    call.start(first, {s("-reanalyzeCall"), call.note});
    // The first holds the note's run once it asks the model.
    QDeadlineTimer deadline(60000);
    while (call.ollama.requestsTo(s("/api/chat")).isEmpty() && !deadline.hasExpired()) QThread::msleep(20);
    ASSERT_FALSE(call.ollama.requestsTo(s("/api/chat")).isEmpty()) << first.readAllStandardError().toStdString();
    call.start(second, {s("-reanalyzeCall"), call.note});
    QByteArray err;
    waitForLine(second, "this run waits for it to end", err);
    EXPECT_TRUE(err.contains("is under way; this run waits for it to end")) << err.toStdString();
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    err += second.readAllStandardError();
    const QString renamed = QFileInfo(call.note).dir().filePath(s("2026-03-09 1330 Invoice for the office chairs.md"));
    EXPECT_EQ(first.readAllStandardOutput(), "REANALYZED: 2026-03-09 1330 Invoice for the office chairs.md\n")
        << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(second.readAllStandardOutput(), "REANALYZED: 2026-03-09 1330 Invoice for the office chairs.md\n") << err.toStdString();
    EXPECT_EQ(call.ollama.requestsTo(s("/api/chat")).size(), 2) << "each job analyses once";
    EXPECT_TRUE(QFile::exists(renamed));
    EXPECT_FALSE(QFile::exists(call.note)) << "the old name written again";
}

}  // namespace
