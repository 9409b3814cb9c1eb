#include "AtomicFile.h"
#include "CLIRunner.h"
#include "FakeTools.h"
#include "ProcessQuit.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDeadlineTimer>
#include <QThread>
#include <thread>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class CLIRunnerTest : public ::testing::Test {
protected:
    QString script(const char* name, const QByteArray& body) const {
        return FakeTools::writeScript(home.path() + "/bin/" + s(name), body);
    }
    static QHash<QString, QString> plainEnv() { return {{"PATH", "/usr/bin:/bin"}}; }
    // The pid a script left in a file (0 when it never wrote one).
    qint64 pidFrom(const char* file) const {
        return AtomicFile::readText(home.path() + "/" + s(file)).value_or(QString()).trimmed().toLongLong();
    }
    static bool goneWithin(qint64 pid, int ms) {
        QDeadlineTimer deadline(ms);
        while (FakeTools::processAlive(pid) && !deadline.hasExpired()) QThread::msleep(20);
        return !FakeTools::processAlive(pid);
    }

    TempHome home;
};

TEST_F(CLIRunnerTest, RunsToTheEnd) {
    struct Case {
        const char* name;
        QByteArray body;
        double limit;
        int status;
        QByteArray out;
        QByteArray err;
        bool timedOut;
        qint64 minMs, maxMs;
        const char* descendantPidFile;  // a helper that must be gone afterwards
    };
    const Case cases[] = {
        {"prints and exits", "printf 'out'; printf 'e1\\ne2' >&2; exit 3", 10, 3, "out", "e1\ne2", false, 0, 1500,
         nullptr},
        {"a sleeper that honours TERM stops at the limit", "echo started; sleep 30", 1, SIGTERM, "started\n", "", true,
         900, 2800, nullptr},
        {"TERM ignored: killed 3 s later with its helper",
         "trap '' TERM; sleep 60 & echo $! > \"$HOME/helper\"; echo waiting; wait", 1, SIGKILL, "waiting\n", "", true,
         3800, 6500, "helper"},
        {"a background helper holding the output: back 2 s after the exit",
         "echo first; (echo $$ >/dev/null; sleep 30; echo late) & echo $! > \"$HOME/bg\"; exit 0", 20, 0, "first\n", "",
         false, 1800, 4500, "bg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QHash<QString, QString> env = plainEnv();
        env.insert("HOME", home.path());
        const CLIRunResult result = CLIRunner::run(script("tool", c.body), {}, env, home.path(), std::nullopt, c.limit);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.stdoutBytes, c.out);
        EXPECT_EQ(result.stderrBytes, c.err);
        EXPECT_EQ(result.timedOut, c.timedOut);
        EXPECT_GE(result.ms, c.minMs);
        EXPECT_LE(result.ms, c.maxMs);
        if (c.descendantPidFile) {
            const qint64 pid = pidFrom(c.descendantPidFile);
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(goneWithin(pid, 1000)) << "helper " << pid << " outlived the run";
        }
    }
}

// A tool leads a process group of its own, so nothing but the run ends it:
// the quit does, TERM first, and a tool that ignores it goes with its helpers
// after the grace. Once the quit has begun no tool starts.
TEST_F(CLIRunnerTest, TheQuitEndsATool) {
    struct Reset {
        ~Reset() { ProcessQuit::reset(); }
    } reset;
    QHash<QString, QString> env = plainEnv();
    env.insert("HOME", home.path());
    for (const bool ignoresTerm : {false, true}) {
        SCOPED_TRACE(ignoresTerm ? "TERM ignored" : "TERM honoured");
        ProcessQuit::reset();
        const QByteArray trap = ignoresTerm ? "trap '' TERM; " : "";
        const QString tool = script("slow", trap + "sleep 600 & echo $! > \"$HOME/helper\"; wait");
        QFile::remove(home.path() + "/helper");
        std::thread quitter([this] {
            QDeadlineTimer deadline(20000);
            while (pidFrom("helper") <= 0 && !deadline.hasExpired()) QThread::msleep(10);
            ProcessQuit::begin();
        });
        const CLIRunResult result = CLIRunner::run(tool, {}, env, home.path(), std::nullopt, 900);
        quitter.join();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, ignoresTerm ? SIGKILL : SIGTERM);
        EXPECT_LE(result.ms, 20000 + 6500) << "the run outlasted the quit";
        const qint64 helper = pidFrom("helper");
        ASSERT_GT(helper, 0);
        EXPECT_TRUE(goneWithin(helper, 1000)) << "helper " << helper << " outlived the quit";
    }
    EXPECT_THROW(CLIRunner::run(script("late", "echo ran > \"$HOME/late\""), {}, env, home.path(), std::nullopt, 10),
                 CLIRunner::LaunchError);
    EXPECT_FALSE(QFile::exists(home.path() + "/late"));
}

TEST_F(CLIRunnerTest, ArgumentsEnvironmentFolderAndInput) {
    const QString input = home.write("in.txt", "line one\nline two\n");
    const QString folder = home.path() + "/work";
    QDir().mkpath(folder);

    // The child's environment is exactly the map; nothing is inherited.
    const QHash<QString, QString> env{{"ONLY", "this"}, {"EMPTY", ""}, {"SPACED", "a b=c"}};
    const CLIRunResult printed = CLIRunner::run("/usr/bin/env", {}, env, folder, std::nullopt, 10);
    QStringList lines = QString::fromUtf8(printed.stdoutBytes).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(lines, QStringList({"EMPTY=", "ONLY=this", "SPACED=a b=c"}));

    // Arguments as they are (empties included), the folder, standard input from the file.
    const QString tool = script("args", "pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; cat");
    const CLIRunResult run =
        CLIRunner::run(tool, {"-p", "", "two words", "$HOME", "\"q\""}, plainEnv(), folder, input, 10);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(QString::fromUtf8(run.stdoutBytes),
              folder + "\n[-p][][two words][$HOME][\"q\"]\nline one\nline two\n");

    // Without a file standard input is empty at once.
    const CLIRunResult empty = CLIRunner::run(script("cat", "cat; echo done"), {}, plainEnv(), folder, std::nullopt, 5);
    EXPECT_EQ(empty.stdoutBytes, "done\n");
    EXPECT_FALSE(empty.timedOut);
}

TEST_F(CLIRunnerTest, ToolsThatCannotStart) {
    const QString marker = home.path() + "/ran";
    const QString tool = script("touch", "touch \"" + marker.toUtf8() + "\"");
    struct Case {
        const char* name;
        QString executable;
        QString workDir;
        std::optional<QString> stdinFile;
    };
    const Case cases[] = {
        {"a missing standard-input file", tool, home.path(), home.path() + "/absent.txt"},
        {"a missing program", home.path() + "/bin/nothing", home.path(), std::nullopt},
        {"a file that is not executable", home.write("plain.txt", "x"), home.path(), std::nullopt},
        {"a missing folder", tool, home.path() + "/no/such", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(CLIRunner::run(c.executable, {}, plainEnv(), c.workDir, c.stdinFile, 5), CLIRunner::LaunchError);
        EXPECT_FALSE(QFile::exists(marker));
    }
}

TEST_F(CLIRunnerTest, FirstExecutable) {
    const QString tool = script("tool", "exit 0");
    const QString plain = home.write("plain", "x");
    const QString folder = home.path() + "/bin";  // a folder has the x bit too
    struct Case {
        const char* name;
        QStringList candidates;
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"empty entries are skipped", {"", tool}, tool},
        {"a folder, a missing path and a plain file fall through", {folder, home.path() + "/none", plain, tool}, tool},
        {"nothing executable", {"", folder, plain}, std::nullopt},
        {"no candidates", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CLIRunner::firstExecutable(c.candidates), c.found);
    }
}

TEST_F(CLIRunnerTest, ScratchFoldersArePrivateAndDistinct) {
    const QString a = CLIRunner::scratchDir("quillory-test-");
    const QString b = CLIRunner::scratchDir("quillory-test-");
    EXPECT_NE(a, b);
    for (const QString& path : {a, b}) {
        const QString name = QFileInfo(path).fileName();
        EXPECT_TRUE(name.startsWith("quillory-test-")) << name.toStdString();
        EXPECT_EQ(name.size(), QString("quillory-test-").size() + 36);
        EXPECT_EQ(name, name.toUpper().replace("QUILLORY-TEST-", "quillory-test-"));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        { CLIRunner::ScratchGuard guard(path); }
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}

TEST_F(CLIRunnerTest, StderrSnippet) {
    QByteArray long5000(5000, 'x');
    long5000.prepend("  \n");
    struct Case {
        const char* name;
        QByteArray bytes;
        int limit;
        QString snippet;
    };
    const Case cases[] = {
        {"white space and line breaks trimmed", "\n  error: bad key \r\n\t", 300, "error: bad key"},
        {"5,000 characters cut to 300 after trimming", long5000, 300, QString(300, 'x')},
        {"invalid UTF-8 becomes replacement characters", "ok \xff\xfe end", 300, u(u"ok \uFFFD\uFFFD end")},
        {"characters, not code units", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2,
         u(u"\U0001F600\U0001F600")},
        {"empty", "", 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CLIRunner::stderrSnippet(c.bytes, c.limit), c.snippet);
    }
}

}  // namespace
