#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "CleanupRestartPolicy.h"
#include "FakeOllamaFixture.h"
#include "FakeTools.h"
#include "JournalRows.h"
#include "OllamaRuntime.h"
#include "OllamaServer.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace {

class OllamaRuntimeTest : public ::testing::Test {
protected:
    OllamaRuntime::Options options(std::optional<QString> ollama = std::nullopt) const {
        OllamaRuntime::Options o;
        o.port = fake.port;
        o.ollamaPath = ollama.value_or(home.path() + "/no/ollama");
        o.logPath = home.path() + "/config/ollama-serve.log";
        o.readinessWait = std::chrono::seconds(10);
        o.journal = [path = journalPath()](const QString& e, const QJsonObject& f) { CaptureJournal::append(e, f, path); };
        return o;
    }
    QString journalPath() const { return home.path() + "/journal.jsonl"; }
    QList<QJsonObject> rows() const { return JournalRows::read(journalPath()); }
    QStringList events() const { return JournalRows::events(journalPath()); }

    TempHome home;
    FakeOllamaFixture fake;
};

TEST_F(OllamaRuntimeTest, AnAdoptedServerSurvivesStop) {
    fake.startExternal();
    OllamaRuntime runtime(options());
    EXPECT_EQ(runtime.mode(), OllamaRuntimeMode::starting());
    EXPECT_EQ(runtime.resolve(), OllamaRuntimeMode::external());
    EXPECT_TRUE(runtime.mode().allowsMLXModels());
    runtime.stop();
    EXPECT_TRUE(fake.external->isRunning());
    EXPECT_TRUE(OllamaRuntime::probeVersion(fake.port));
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(OllamaRuntimeTest, WhatIsNotAnOllamaIsNotAdopted) {
    struct Case {
        const char* name;
        QJsonObject script;
    };
    const Case cases[] = {
        {"an HTML page", {{"html", true}}},
        {"an empty version", {{"version", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.setScript(c.script);
        fake.startExternal();
        OllamaRuntime runtime(options(FakeOllamaFixture::program()));
        const OllamaRuntimeMode mode = runtime.resolve();
        EXPECT_EQ(mode.kind, OllamaRuntimeMode::Kind::Failed);
        EXPECT_TRUE(mode.reason.contains(QString::number(fake.port))) << mode.reason.toStdString();
        EXPECT_EQ(runtime.childPid(), 0);
        fake.external.reset();
    }
    EXPECT_TRUE(events().isEmpty());
}

TEST_F(OllamaRuntimeTest, NothingRunningAndNoProgram) {
    OllamaRuntime runtime(options());
    const OllamaRuntimeMode mode = runtime.resolve();
    EXPECT_EQ(mode, OllamaRuntimeMode::failed(
                        "no Ollama is running and none is installed. Install Ollama, or start it if it is installed"));
    EXPECT_FALSE(mode.reason.contains(home.path()));
    EXPECT_EQ(mode.summary(), "not available: " + mode.reason);
    EXPECT_TRUE(events().isEmpty());
    runtime.start();  // a test run: nothing happens
    EXPECT_EQ(runtime.mode(), mode);
}

TEST_F(OllamaRuntimeTest, OwnServerStartsAndIsStoppedWithItsRunner) {
    fake.setScript({{"ignore_term", true}, {"runner", true}});
    OllamaRuntime runtime(options(FakeOllamaFixture::program()));
    EXPECT_EQ(runtime.resolve(), OllamaRuntimeMode::bundled());
    EXPECT_FALSE(runtime.mode().allowsMLXModels());

    const QJsonObject start = fake.log().first();
    EXPECT_EQ(start.value("start").toArray(), QJsonArray({"serve"}));
    EXPECT_EQ(start.value("host").toString(), QString("127.0.0.1:%1").arg(fake.port));
    const qint64 pid = start.value("pid").toInteger();
    qint64 runner = 0;
    for (const QJsonObject& row : fake.log()) {
        if (row.contains("runner")) runner = row.value("runner").toInteger();
    }
    ASSERT_GT(runner, 0);
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].value("event").toString(), "ollama-runtime-start");
    EXPECT_EQ(rows()[0].value("pid").toInteger(), pid);
    EXPECT_EQ(rows()[0].value("port").toInt(), fake.port);
    EXPECT_TRUE(AtomicFile::read(home.path() + "/config/ollama-serve.log")
                    .value_or(QByteArray())
                    .contains("fake ollama listening"));

    QElapsedTimer timer;
    timer.start();
    runtime.stop();
    EXPECT_GE(timer.elapsed(), 4500);  // TERM ignored: killed after 5 s
    EXPECT_LE(timer.elapsed(), 9000);
    EXPECT_FALSE(FakeTools::processAlive(pid));
    QDeadlineTimer deadline(2000);
    while (FakeTools::processAlive(runner) && !deadline.hasExpired()) QThread::msleep(20);
    EXPECT_FALSE(FakeTools::processAlive(runner));
    EXPECT_TRUE(fake.portFree());
    EXPECT_EQ(events(), QStringList({"ollama-runtime-start"}));  // a stop is no crash
}

TEST_F(OllamaRuntimeTest, CrashesRestartThenGiveUp) {
    OllamaRuntime::Options o = options(FakeOllamaFixture::program());
    std::vector<int> attempts;
    std::mutex attemptsMutex;
    o.restartDelay = [&](int attempt) {
        std::lock_guard lock(attemptsMutex);
        attempts.push_back(attempt);
        return CleanupRestartPolicy::delay(attempt) / 40;  // 25, 50, 100, 200, 400 ms
    };
    OllamaRuntime runtime(o);
    EXPECT_EQ(runtime.resolve(), OllamaRuntimeMode::bundled());
    // From now on every launch dies before it answers; the first crash is a kill.
    fake.setScript({{"exit_at_start", 3}});
    ::kill(static_cast<pid_t>(runtime.childPid()), SIGKILL);
    QDeadlineTimer deadline(30000);
    while (events().count("ollama-runtime-exit") < 6 && !deadline.hasExpired()) QThread::msleep(20);
    EXPECT_EQ(runtime.mode(), OllamaRuntimeMode::failed("the bundled Ollama died 5 times in 120s"));
    QList<bool> restarts;
    QList<int> statuses;
    for (const QJsonObject& row : rows()) {
        if (row.value("event") == "ollama-runtime-exit") {
            restarts << row.value("restart").toBool();
            statuses << row.value("status").toInt();
        }
    }
    EXPECT_EQ(restarts, QList<bool>({true, true, true, true, true, false}));
    EXPECT_EQ(statuses, QList<int>({SIGKILL, 3, 3, 3, 3, 3}));
    EXPECT_EQ(events().count("ollama-runtime-start"), 6);
    {
        std::lock_guard lock(attemptsMutex);
        EXPECT_EQ(attempts, std::vector<int>({1, 2, 3, 4, 5, 6}));
    }
    EXPECT_EQ(runtime.childPid(), 0);
}

TEST_F(OllamaRuntimeTest, ARelaunchThatNeverAnswers) {
    OllamaRuntime::Options o = options(FakeOllamaFixture::program());
    // Long enough for the first start on a busy machine; the relaunch never answers.
    o.readinessWait = std::chrono::seconds(5);
    o.restartDelay = [](int) { return 0.05; };
    OllamaRuntime runtime(o);
    EXPECT_EQ(runtime.resolve(), OllamaRuntimeMode::bundled());
    fake.setScript({{"start_delay_ms", 60000}});
    ::kill(static_cast<pid_t>(runtime.childPid()), SIGKILL);
    QDeadlineTimer deadline(30000);
    while (runtime.mode() == OllamaRuntimeMode::bundled() && !deadline.hasExpired()) QThread::msleep(20);
    EXPECT_EQ(runtime.mode(), OllamaRuntimeMode::failed("the bundled Ollama did not come back up after a crash"));
    EXPECT_NE(runtime.childPid(), 0);  // left running: it may still come up
    runtime.stop();
}

// Start-up's wait for the owner's server: one that comes up late is found,
// and a stop ends the wait at once.
TEST_F(OllamaRuntimeTest, TheWaitFindsALateServerAndEndsOnStop) {
    std::atomic<bool> ended{false}, found{false};
    std::thread waiter([&] {
        found = OllamaRuntime::waitForVersion(60, fake.port);
        ended = true;
    });
    QThread::msleep(1500);
    EXPECT_FALSE(ended);
    fake.startExternal();
    QDeadlineTimer deadline(30000);
    while (!ended && !deadline.hasExpired()) QThread::msleep(20);
    waiter.join();
    EXPECT_TRUE(found);
    EXPECT_FALSE(fake.requestsTo("/api/version").isEmpty());
    fake.external.reset();

    std::stop_source stop;
    QElapsedTimer clock;
    clock.start();
    std::thread stopped([&] { found = OllamaRuntime::waitForVersion(60, fake.port, stop.get_token()); });
    QThread::msleep(300);
    stop.request_stop();
    stopped.join();
    EXPECT_FALSE(found);
    EXPECT_LT(clock.elapsed(), 20000);
}

TEST_F(OllamaRuntimeTest, AServerOfAnotherUserGetsNoRequest) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a server as another user";
    QFile::setPermissions(fake.dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    AtomicFile::write(fake.logPath(), "");
    QFile::setPermissions(fake.logPath(), QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ReadOwner |
                                              QFileDevice::WriteOwner);
    QFile::setPermissions(fake.scriptPath(), QFileDevice::ReadOther | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    fake.setScript({{"models", QJsonObject{{"qwen3.5:4b", 100}}}});
    fake.startExternal({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_FALSE(fake.portFree());

    OllamaRuntime runtime(options());
    const OllamaRuntimeMode mode = runtime.resolve();
    EXPECT_EQ(mode.kind, OllamaRuntimeMode::Kind::Failed);
    EXPECT_TRUE(mode.reason.contains(QString::number(fake.port)));
    EXPECT_THROW(OllamaServer::send("POST", "api/chat", R"({"model":"qwen3.5:4b"})", 5), OllamaServer::Untrusted);
    EXPECT_FALSE(OllamaRuntime::waitForVersion(2, fake.port));
    EXPECT_TRUE(fake.requestsTo("/api/chat").isEmpty());
    EXPECT_TRUE(fake.requestsTo("/api/version").isEmpty());
}

}  // namespace
