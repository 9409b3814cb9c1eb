// Call runs of the real program where things go wrong around them: a speech
// server that dies under a request, a configuration folder whose file system
// cannot lock, another process's run of the same note that renames it, the
// owner's edits while the model works, and notes the owner protects.
#include "CallRunHome.h"
#include "NoteEditor.h"
#include "NoteRunLock.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
                           // Long enough for the second job to start and wait on a loaded machine.
                           {"chat", QJsonObject{{"test-model", QJsonObject{{"delay_ms", 6000}}}}}});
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

// The real program as an ordinary user: the superuser's own would pass
// every check of the kernel on files and folders. Tests run by the
// superuser start it under another user id and give the home to it.
class OrdinaryUser {
public:
    explicit OrdinaryUser(CallRunHome& call) : m_call(call) {
        if (::geteuid() != 0) return;
        m_uid = 4240;
        ownsHome();
    }
    // Everything in the home the user's, what the test wrote there as the
    // superuser too, as the user's own edits would be.
    void ownsHome() const {
        if (::geteuid() != 0) return;
        for (QDirIterator it(m_call.h, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            ::lchown(QFile::encodeName(it.next()).constData(), m_uid, m_uid);
        ::chown(QFile::encodeName(m_call.h).constData(), m_uid, m_uid);
    }
    // Another user than the one the program runs as; none when it cannot be had.
    std::optional<uid_t> other() const { return ::geteuid() == 0 ? std::optional<uid_t>(4241) : std::nullopt; }
    uid_t uid() const { return m_uid; }
    bool canStart() const { return ::geteuid() != 0 || QFileInfo(s("/usr/bin/setpriv")).isExecutable(); }
    void start(QProcess& process, const QStringList& arguments) const {
        if (::geteuid() != 0) return m_call.start(process, arguments);
        process.setProcessEnvironment(m_call.env);
        process.start(s("/usr/bin/setpriv"), QStringList{s("--reuid=%1").arg(m_uid), s("--regid=%1").arg(m_uid),
                                                           s("--clear-groups"), s("--"), s(QUILLORY_BINARY)} +
                                                  arguments);
    }

private:
    CallRunHome& m_call;
    uid_t m_uid = ::geteuid();
};

// While the model works on a call (the fake Ollama answers after three
// seconds) in the program running as an ordinary user, the owner corrects a
// word of the Conversation in an editor, writes a section of their own above
// it, and names the remote speaker in the reading pane. All stay: the word,
// the section, and the name on every turn of that speaker; the model's name
// for it is not applied, and the note's box says so.
TEST(CallRunRoad, AnOwnersEditsWhileTheModelWorksAreKept) {
    CallRunHome call;
    call.ollama.setScript({{"models", QJsonObject{{"test-model", 1000}}},
                           {"answer", R"({"title": "Invoice for the office chairs",
                                          "summary": "The chairs arrive on Tuesday and the desks a week later.",
                                          "speaker_names": {"Remote 1": "Speaker 3"}})"},
                           {"chat", QJsonObject{{"test-model", QJsonObject{{"delay_ms", 3000}}}}}});
    const OrdinaryUser user(call);
    if (!user.canStart()) GTEST_SKIP() << "no setpriv to run the program as an ordinary user";
    QProcess job;
    user.start(job, {s("-reanalyzeCall"), call.note});
    QDeadlineTimer deadline(60000);
    while (call.ollama.requestsTo(s("/api/chat")).isEmpty() && !deadline.hasExpired()) QThread::msleep(20);
    ASSERT_FALSE(call.ollama.requestsTo(s("/api/chat")).isEmpty()) << job.readAllStandardError().toStdString();
    const QString root = call.h + s("/Documents/Quillory");
    QString text = AtomicFile::readText(call.note).value_or(QString());
    text.replace(s("the desks a week later"), s("the desks two weeks later"));
    text.replace(s("## Conversation"), s("## My notes\n\nAsk who signs for the chairs.\n\n## Conversation"));
    AtomicFile::write(call.note, text.toUtf8());
    user.ownsHome();
    NoteEditor::renameSpeaker(call.note, s("Remote 1"), s("Dana Roofs"), root, nullptr);
    user.ownsHome();
    ASSERT_TRUE(job.waitForFinished(120000));
    const QByteArray err = job.readAllStandardError();
    EXPECT_EQ(job.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(job.readAllStandardOutput(), "REANALYZED: 2026-03-09 1330 Invoice for the office chairs.md\n") << err.toStdString();
    const QString renamed = QFileInfo(call.note).dir().filePath(s("2026-03-09 1330 Invoice for the office chairs.md"));
    const QString analysed = AtomicFile::readText(renamed).value_or(QString());
    EXPECT_EQ(QFileInfo(renamed).ownerId(), user.uid()) << "written by the user's own run";
    EXPECT_TRUE(analysed.contains(s("**Dana Roofs** [00:00:04]: The chairs arrive on Tuesday and the desks two weeks later")))
        << analysed.toStdString();
    EXPECT_TRUE(analysed.contains(s("## My notes\n\nAsk who signs for the chairs.\n"))) << analysed.toStdString();
    EXPECT_FALSE(analysed.contains(s("**Remote 1**"))) << analysed.toStdString();
    EXPECT_FALSE(analysed.contains(s("**Speaker 3**"))) << analysed.toStdString();
    EXPECT_TRUE(analysed.contains(s("## Summary"))) << analysed.toStdString();
    const QJsonObject kept = call.keptRun(renamed);
    EXPECT_TRUE(kept.value(s("unapplied")).toString().contains(s("the name Speaker 3 for Remote 1")))
        << QJsonDocument(kept).toJson().toStdString();
}

// A note the owner protects is left as it is: made read-only, owned by
// another user, or in a Calls folder that cannot be written. The jobs fail
// with the reason, and the note's box has it, the note itself unchanged.
TEST(CallRunRoad, AProtectedNoteIsLeftAsItIsAndItsJobFails) {
    struct Case {
        const char* name;
        std::function<bool(const QString& note, const OrdinaryUser& user)> protect;  // false: not possible here
        const char* why;
    };
    const Case cases[] = {
        {"a read-only note", [](const QString& note, const OrdinaryUser&) { return ::chmod(QFile::encodeName(note).constData(), 0444) == 0; },
         "it is read-only"},
        {"a read-only Calls folder",
         [](const QString& note, const OrdinaryUser&) {
             return ::chmod(QFile::encodeName(QFileInfo(note).absolutePath()).constData(), 0555) == 0;
         },
         "is read-only"},
        {"a note of another user, which the owner may read",
         [](const QString& note, const OrdinaryUser& user) {
             const QByteArray native = QFile::encodeName(note);
             return user.other() && ::chown(native.constData(), *user.other(), *user.other()) == 0 &&
                    ::chmod(native.constData(), 0644) == 0;
         },
         "it belongs to the user "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallRunHome call;
        OrdinaryUser user(call);
        if (!user.canStart()) GTEST_SKIP() << "no setpriv to run the program as an ordinary user";
        if (!c.protect(call.note, user)) GTEST_SKIP() << c.name << " needs the superuser to be made";
        const QByteArray before = AtomicFile::read(call.note).value_or(QByteArray());
        struct stat was {};
        ASSERT_EQ(::stat(QFile::encodeName(call.note).constData(), &was), 0);
        for (const auto& [job, failed] : {std::pair{"-reanalyzeCall", "REANALYZE-FAILED: analysis failed "},
                                          std::pair{"-reprocessCall", "REPROCESS-FAILED: transcription failed "}}) {
            SCOPED_TRACE(job);
            QProcess process;
            user.start(process, {s(job), call.note});
            ASSERT_TRUE(process.waitForFinished(120000));
            const QByteArray err = process.readAllStandardError();
            EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
            EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
            EXPECT_TRUE(err.contains(QByteArray(failed) + CallRunHome::kNoteName + ": The note was not rewritten: "))
                << err.toStdString();
            EXPECT_TRUE(err.contains(c.why)) << err.toStdString();
        }
        EXPECT_EQ(AtomicFile::read(call.note), before) << "the note was written";
        struct stat now {};
        ASSERT_EQ(::stat(QFile::encodeName(call.note).constData(), &now), 0);
        EXPECT_EQ(now.st_uid, was.st_uid);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(call.ollama.requestsTo(s("/api/chat")).size(), 0) << "the model was asked for a note nothing writes";
        const QJsonObject failure = call.keptRun(call.note);
        EXPECT_TRUE(failure.value(s("statusUnwritten")).toBool()) << QJsonDocument(failure).toJson().toStdString();
        EXPECT_TRUE(failure.value(s("sentence")).toString().contains(s(c.why))) << QJsonDocument(failure).toJson().toStdString();
        ::chmod(QFile::encodeName(QFileInfo(call.note).absolutePath()).constData(), 0755);
    }
}

}  // namespace
