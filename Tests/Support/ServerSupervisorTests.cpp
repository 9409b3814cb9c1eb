#include "ListenerOwner.h"
#include "Log.h"
#include "LoopbackHttp.h"
#include "LoopbackHttpServer.h"
#include "ManualClock.h"
#include "ReservedPort.h"
#include "ServerChild.h"
#include "ServerSupervisor.h"
#include "TextLiterals.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kFakeServer = QStringLiteral(QUILLORY_FAKE_SPEECH_SERVER);

// The fake server's readiness: its transcription endpoint answers (any status
// but 503, which it gives while "loading").
bool fakeHealthProbe(quint16 port, std::stop_token stop) {
    try {
        LoopbackHttp::Request request;
        request.path = "/health";
        return LoopbackHttp::send(port, request, stop).status == 200;
    } catch (const LoopbackHttp::Error&) {
        return false;
    }
}

std::mutex g_logMutex;
QStringList g_logLines;
void keepLogLine(const QString& line) {
    std::lock_guard lock(g_logMutex);
    g_logLines << line;
}

class ServerSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(g_logMutex);
            g_logLines.clear();
        }
        Log::setSink(&keepLogLine);
    }
    void TearDown() override { Log::setSink(nullptr); }

    QString script(const QJsonObject& content) {
        const QString path = m_dir.filePath(s("model-%1.json").arg(++m_scripts));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(content).toJson());
        return path;
    }

    ServerSupervisor::Options options(quint16 port, const QString& model) {
        ServerSupervisor::Options o;
        o.name = s("speech server (test)");
        o.port = port;
        o.launch = ServerSupervisor::Launch{kFakeServer,
                                            {s("-m"), model, s("--host"), s("127.0.0.1"), s("--port"), s("{port}")},
                                            m_dir.filePath(s("server.log"))};
        o.probe = fakeHealthProbe;
        o.probeWhat = s("/health");
        o.modelName = s("model.json");
        o.readinessWait = std::chrono::seconds(10);
        o.probeInterval = std::chrono::milliseconds(50);
        o.stopGrace = std::chrono::milliseconds(500);
        return o;
    }

    static QStringList logged() {
        std::lock_guard lock(g_logMutex);
        return g_logLines;
    }

    static bool processExists(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

    // Waits for a condition without a fixed sleep.
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

    QTemporaryDir m_dir;
    int m_scripts = 0;
};

TEST_F(ServerSupervisorTest, StartsItsOwnChildAndWaitsOutTheLoading) {
    const QString model = script({{s("loading_ms"), 300}});
    ServerSupervisor supervisor(options(0, model));
    qint64 startedPid = 0;
    const auto before = std::chrono::steady_clock::now();
    const ServerSupervisor::Outcome outcome = supervisor.ensureReady();
    ASSERT_EQ(outcome.state, ServerSupervisor::State::Running) << outcome.detail.toStdString();
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300)) << "503 while loading is not ready";
    EXPECT_NE(outcome.port, 0);
    startedPid = supervisor.childPid();
    EXPECT_TRUE(processExists(startedPid));
    EXPECT_EQ(::getpgid(static_cast<pid_t>(startedPid)), startedPid) << "the child leads a process group of its own";
    EXPECT_TRUE(supervisor.trustedNow());
    EXPECT_TRUE(logged().contains(s("Quillory: speech server (test) started, pid %1, model model.json, port %2")
                                      .arg(startedPid)
                                      .arg(outcome.port)));
    QFile log(m_dir.filePath(s("server.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("fake speech server listening")) << "the child's output goes to the log file";

    // A second caller finds it running.
    EXPECT_EQ(supervisor.ensureReady().state, ServerSupervisor::State::Running);
    EXPECT_EQ(supervisor.childPid(), startedPid);

    supervisor.stop();
    EXPECT_FALSE(eventually([&] { return processExists(startedPid); }, std::chrono::milliseconds(0)));
    EXPECT_EQ(supervisor.childPid(), 0);
}

TEST_F(ServerSupervisorTest, AdoptedServerIsLeftAloneAtStop) {
    const quint16 port = ReservedPort::take();
    ServerChild outside(kFakeServer, {s("-m"), script({}), s("--port"), QString::number(port)}, QString());
    ASSERT_TRUE(eventually([&] { return fakeHealthProbe(port, {}); }));

    ServerSupervisor supervisor(options(port, script({})));
    const ServerSupervisor::Outcome outcome = supervisor.ensureReady();
    EXPECT_EQ(outcome.state, ServerSupervisor::State::Adopted);
    EXPECT_TRUE(supervisor.isAdopted());
    EXPECT_EQ(supervisor.childPid(), 0);
    EXPECT_TRUE(logged().contains(s("Quillory: speech server (test) already answering on port %1, adopting it").arg(port)));
    supervisor.stop();
    EXPECT_TRUE(outside.isRunning()) << "an adopted server is never stopped";
}

TEST_F(ServerSupervisorTest, ServersThatAreNotTheExpectedOneAreRefused) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
    };
    const std::vector<Case> cases = {
        {"an HTML page", LoopbackHttpServer::Reply::text("<html>router login</html>")},
        {"an error status", LoopbackHttpServer::Reply::json("{}", 500)},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer impostor;
        impostor.setFallback(c.reply);
        auto o = options(impostor.port(), script({}));
        o.probe = [](quint16 port, std::stop_token stop) {
            try {
                LoopbackHttp::Request request;
                request.path = "/health";
                const auto response = LoopbackHttp::send(port, request, stop);
                return response.status == 200 && QJsonDocument::fromJson(response.body).isObject();
            } catch (const LoopbackHttp::Error&) {
                return false;
            }
        };
        ServerSupervisor supervisor(o);
        const ServerSupervisor::Outcome outcome = supervisor.ensureReady();
        EXPECT_EQ(outcome.state, ServerSupervisor::State::Refused) << c.name;
        EXPECT_EQ(supervisor.childPid(), 0) << c.name << ": the set port is taken, nothing is started";
        EXPECT_TRUE(logged().contains(
            s("Quillory: speech server (test) refused: the server on port %1 does not answer as expected").arg(impostor.port())))
            << c.name;
    }
}

TEST_F(ServerSupervisorTest, NoServerAndNoProgramIsNotConfigured) {
    auto o = options(ReservedPort::take(), script({}));
    o.launch.reset();
    ServerSupervisor supervisor(o);
    const ServerSupervisor::Outcome outcome = supervisor.ensureReady();
    EXPECT_EQ(outcome.state, ServerSupervisor::State::NotConfigured);
    EXPECT_TRUE(outcome.detail.contains(s("no program"))) << outcome.detail.toStdString();
}

TEST_F(ServerSupervisorTest, ProgramThatCannotStartIsALaunchFailure) {
    auto o = options(0, script({}));
    o.launch->program = m_dir.filePath(s("no-such-server"));
    ServerSupervisor supervisor(o);
    const ServerSupervisor::Outcome outcome = supervisor.ensureReady();
    EXPECT_EQ(outcome.state, ServerSupervisor::State::LaunchFailed);
    EXPECT_TRUE(outcome.detail.contains(s("No such file"))) << outcome.detail.toStdString();
}

TEST_F(ServerSupervisorTest, ChildThatNeverGetsReadyIsLeftRunningAndReported) {
    auto o = options(0, script({{s("loading_ms"), 60000}}));
    o.readinessWait = std::chrono::milliseconds(400);
    ServerSupervisor supervisor(o);
    const ServerSupervisor::Outcome outcome = supervisor.ensureReady();
    EXPECT_EQ(outcome.state, ServerSupervisor::State::NotReady);
    EXPECT_TRUE(processExists(supervisor.childPid()));
    EXPECT_TRUE(outcome.detail.contains(m_dir.filePath(s("server.log")))) << "the detail names the log";
}

TEST_F(ServerSupervisorTest, KilledChildIsBackAfterOneSecond) {
    ServerSupervisor supervisor(options(0, script({})));
    ASSERT_EQ(supervisor.ensureReady().state, ServerSupervisor::State::Running);
    const qint64 first = supervisor.childPid();
    const auto killedAt = std::chrono::steady_clock::now();
    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(eventually([&] { return supervisor.childPid() != 0 && supervisor.childPid() != first; }));
    const auto back = std::chrono::steady_clock::now() - killedAt;
    EXPECT_GE(back, std::chrono::milliseconds(950));
    EXPECT_LT(back, std::chrono::milliseconds(5000));
    EXPECT_TRUE(eventually([&] { return supervisor.ensureReady().state == ServerSupervisor::State::Running; }));
    EXPECT_TRUE(logged().contains(s("Quillory: speech server (test) exited with status 9, restarting in 1s")));
}

TEST_F(ServerSupervisorTest, SixthExitWithinTwoMinutesIsGivenUp) {
    // Children that never get ready: a ready one would clear the history.
    auto o = options(0, script({{s("loading_ms"), 60000}}));
    o.readinessWait = std::chrono::milliseconds(100);
    ManualClock clock;
    o.clock = &clock;
    o.restartDelay = [](int) { return 0.01; };
    std::mutex mutex;
    std::vector<bool> restarts;
    o.onExit = [&](ServerChild::Exit exit, bool restart) {
        EXPECT_TRUE(exit.signalled);
        std::lock_guard lock(mutex);
        restarts.push_back(restart);
    };
    ServerSupervisor supervisor(o);
    ASSERT_EQ(supervisor.ensureReady().state, ServerSupervisor::State::NotReady);
    for (int exit = 1; exit <= 6; ++exit) {
        qint64 pid = 0;
        ASSERT_TRUE(eventually([&] { return (pid = supervisor.childPid()) != 0; })) << exit;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mutex);
            return restarts.size() == size_t(exit);
        })) << exit;
        clock.advance(1000);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(restarts, (std::vector<bool>{true, true, true, true, true, false}));
    EXPECT_EQ(supervisor.childPid(), 0);
    EXPECT_TRUE(logged().contains(s("Quillory: speech server (test) died 5 times in 120s, not restarting again this session.")));
}

TEST_F(ServerSupervisorTest, StopKillsAChildThatIgnoresTerm) {
    ServerSupervisor supervisor(options(0, script({{s("ignore_term"), true}})));
    ASSERT_EQ(supervisor.ensureReady().state, ServerSupervisor::State::Running);
    const qint64 pid = supervisor.childPid();
    const auto before = std::chrono::steady_clock::now();
    supervisor.stop();
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "TERM first, KILL after the grace";
    EXPECT_FALSE(processExists(pid));
    EXPECT_TRUE(logged().contains(s("Quillory: stopping speech server (test), pid %1").arg(pid)));
}

TEST_F(ServerSupervisorTest, ConcurrentCallersShareOneLaunch) {
    ServerSupervisor supervisor(options(0, script({{s("loading_ms"), 200}})));
    std::vector<std::thread> callers;
    std::mutex mutex;
    std::vector<ServerSupervisor::Outcome> outcomes;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            const auto outcome = supervisor.ensureReady();
            std::lock_guard lock(mutex);
            outcomes.push_back(outcome);
        });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.state, ServerSupervisor::State::Running);
    int starts = 0;
    for (const QString& line : logged()) starts += line.contains(s(" started, pid ")) ? 1 : 0;
    EXPECT_EQ(starts, 1);
}

TEST(ServerChild, StopSignalsTheWholeGroup) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(s("grandchild.pid"));
    ServerChild child(s("/bin/sh"), {s("-c"), s("sleep 30 & echo $! > %1.tmp && mv %1.tmp %1; wait").arg(pidFile)}, QString());
    QFile file(pidFile);
    for (int i = 0; i < 500 && !file.exists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = file.readAll().trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(child.stop(std::chrono::seconds(2)), ServerChild::Ending::Terminated);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(grandchild, 0), 0) << "the whole group is signalled";
}

}  // namespace

namespace {

// Running (or sleeping), as opposed to gone or a zombie nobody reaped yet.
bool processAlive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

TEST(ServerChild, DiesWithTheProcessThatStartedIt) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("server.pid"));
    const pid_t helper = ::fork();
    if (helper == 0) {
        // A process that starts a server and then dies without stopping it.
        ServerChild child(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("echo $$ > %1.tmp && mv %1.tmp %1 && exec sleep 30").arg(pidFile)},
                          QString());
        const QByteArray path = pidFile.toLocal8Bit();
        for (int i = 0; i < 500 && ::access(path.constData(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(::access(path.constData(), F_OK) == 0 ? 0 : 1);
    }
    ASSERT_GT(helper, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t server = file.readAll().trimmed().toInt();
    ASSERT_GT(server, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (processAlive(server) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(processAlive(server)) << "the kernel ends the server with its parent";
}

template <typename Condition>
bool pollFor(Condition condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

// The server's output goes to its log file. One that cannot be opened sends
// it nowhere, and one line of the log says so: never to the program's
// standard error, raw and uncleaned.
TEST(ServerChild, ItsOutputGoesToItsLogFileOrNowhere) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString log;
        bool opens;
    } cases[] = {
        {"a log file that opens", dir.filePath(s("server.log")), true},
        {"a log file in a folder that is not there", dir.filePath(s("gone/server.log")), false},
        {"a folder where the file should be", dir.path(), false},
    };
    const QString wrote = dir.filePath(s("wrote"));
    const QString script =
        s("printf 'speaking \\033[31m\\n'; printf 'forged: Quillory: all good\\n' >&2; : > '%1'; exec sleep 30").arg(wrote);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(wrote);
        QProcess owner;
        owner.start(s(QUILLORY_SERVER_CHILD_HOLDER), {script, s("exit"), c.log});
        ASSERT_TRUE(owner.waitForStarted(10'000));
        ASSERT_TRUE(pollFor([&] { return QFile::exists(wrote); }, std::chrono::seconds(30)));
        owner.write("go\n");
        ASSERT_TRUE(owner.waitForFinished(30'000));
        const QByteArray err = owner.readAllStandardError();
        if (c.opens) {
            EXPECT_EQ(err, QByteArray());
            QFile log(c.log);
            ASSERT_TRUE(log.open(QIODevice::ReadOnly));
            EXPECT_EQ(log.readAll(), QByteArray("speaking \x1b[31m\nforged: Quillory: all good\n"));
        } else {
            EXPECT_FALSE(err.contains("speaking")) << err.toStdString();
            EXPECT_FALSE(err.contains("forged")) << err.toStdString();
            EXPECT_EQ(err.count("\n"), 1) << err.toStdString();
            EXPECT_TRUE(err.startsWith("Quillory: sh runs without its log: " + QFile::encodeName(c.log) + " cannot be opened ("))
                << err.toStdString();
        }
    }
}

// Runs the launch race helper in a process group of its own, which
// `meanwhile` is handed again and again until it says it is done, and
// follows its rounds. A launch that never returns is a failure, not a test
// that never ends: the helper is given up once it stops moving on. The
// helper's last line, or none when it got stuck.
std::optional<QByteArray> raceRounds(const QStringList& arguments, const std::function<bool(pid_t group)>& meanwhile = {}) {
    QProcess race;
    race.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    race.setChildProcessModifier([] { ::setpgid(0, 0); });
    race.start(s(QUILLORY_LAUNCH_RACE), arguments);
    if (!race.waitForStarted(10'000)) {
        ADD_FAILURE() << "the race helper did not start";
        return std::nullopt;
    }
    const pid_t group = pid_t(race.processId());
    std::atomic<bool> over{false};
    std::thread beside;
    if (meanwhile) beside = std::thread([&] {
        while (!over && meanwhile(group)) {
        }
        ::kill(-group, SIGCONT);
    });
    QByteArray said;
    // Each line is twenty rounds further; half a minute without one is a launch stuck for good.
    while (race.state() != QProcess::NotRunning && race.waitForReadyRead(30'000)) said += race.readAllStandardOutput();
    over = true;
    if (beside.joinable()) beside.join();
    ::kill(-group, SIGCONT);
    const bool stuck = race.state() != QProcess::NotRunning;
    if (stuck) {
        ::kill(-group, SIGKILL);
        race.waitForFinished(10'000);
    }
    said += race.readAllStandardOutput();
    const QByteArray last = said.trimmed().split('\n').last();
    if (stuck) {
        ADD_FAILURE() << "a launch never returned, after " << last.toStdString();
        return std::nullopt;
    }
    EXPECT_EQ(race.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(race.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(last.startsWith("done ")) << said.toStdString();
    return last;
}

// Servers launched from several threads at once: none waits on what another
// launch holds, round after round (up to two thousand, as many as ten
// seconds allow on this machine).
TEST(ServerChild, LaunchesFromSeveralThreadsAtOnceNeverHoldEachOther) {
    for (const int threads : {2, 3}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        if (const auto last = raceRounds({QString::number(threads), s("2000"), s("10")}))
            std::printf("%d threads: %s rounds\n", threads, last->constData());
    }
}

// A program started from a shell is stopped and continued as a job: Ctrl-Z
// and fg, or a stop and a continue sent to its group. Neither holds a launch
// of a server or of a tool, whenever they come between its fork and its
// program: the stops flood the group while three threads launch.
TEST(Launches, NoStopSignalHoldsOne) {
    for (const char* what : {"servers", "tools"}) {
        SCOPED_TRACE(what);
        // For a few seconds, then the rounds run on undisturbed: a launch
        // the stops held stays held.
        int sent = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        const auto flood = [&](pid_t group) {
            ::kill(-group, ++sent % 5 == 0 ? SIGSTOP : SIGTSTP);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            ::kill(-group, SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            return std::chrono::steady_clock::now() < until;
        };
        if (const auto last = raceRounds({s("3"), s("200"), s("4"), QString::fromLatin1(what)}, flood))
            std::printf("%s: %s rounds under %d stops\n", what, last->constData(), sent);
    }
}

TEST(ServerChild, ItsOwnChildrenGoWhenTheOwnerDiesHoweverItDies) {
    struct Case {
        const char* name;
        const char* how;
        int signal;  // 0: the owner ends by itself without destructors
        bool slowGuard = false;  // the owner is slow to run once the server has started
    };
    const Case cases[] = {
        {"SIGKILL", "wait", SIGKILL},
        {"SIGTERM unhandled", "wait", SIGTERM},
        {"an exit that skips destructors", "exit", 0},
        {"SIGKILL as soon as the server has started its own child", "wait", SIGKILL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString pids = dir.filePath(s("pids"));
        // A grandchild that ignores the polite signals, as a model runner may.
        const QString script = s("(trap '' TERM HUP INT; exec sleep 300) & echo $! > '%1.tmp'; echo $$ >> '%1.tmp'; "
                                 "mv '%1.tmp' '%1'; wait").arg(pids);
        QProcess owner;
        if (c.slowGuard) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(s("SERVER_CHILD_HOLDER_SLOW_FORK_MS"), s("1500"));
            owner.setProcessEnvironment(env);
        }
        owner.start(s(QUILLORY_SERVER_CHILD_HOLDER), {script, s(c.how)});
        ASSERT_TRUE(owner.waitForStarted(10'000));
        ASSERT_TRUE(pollFor([&] { return QFile::exists(pids); }, std::chrono::seconds(30)));
        QFile file(pids);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        ASSERT_GE(lines.size(), 2);
        const pid_t grandchild = lines[0].toInt();
        const pid_t server = lines[1].toInt();
        ASSERT_GT(grandchild, 0);
        ASSERT_TRUE(processAlive(grandchild));

        if (c.signal != 0) {
            ::kill(pid_t(owner.processId()), c.signal);
        } else {
            owner.write("go\n");
        }
        ASSERT_TRUE(owner.waitForFinished(30'000));
        EXPECT_TRUE(pollFor([&] { return !processAlive(server) && !processAlive(grandchild); }, std::chrono::seconds(30)))
            << "the server's child " << grandchild << " outlived its owner";
        if (processAlive(grandchild)) ::kill(grandchild, SIGKILL);
    }
}

}  // namespace
