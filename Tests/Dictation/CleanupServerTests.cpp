#include "CleanupServer.h"
#include "FakeLlama.h"
#include "ManualClock.h"
#include "ServiceProcess.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <thread>

namespace {

TEST(CleanupServerConfig, FromDefaults) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    struct Case {
        std::optional<QVariant> port;
        int expected;
    };
    const Case cases[] = {{std::nullopt, 8790}, {QVariant(0), 8790}, {QVariant(-3), 8790}, {QVariant(1), 1},
                          {QVariant(9001), 9001}, {QVariant(s("x")), 8790}, {QVariant(70000), 8790}};
    for (const Case& c : cases) {
        if (c.port)
            defaults.set(s("cleanupServerPort"), *c.port);
        else
            defaults.remove(s("cleanupServerPort"));
        EXPECT_EQ(CleanupServerConfig::fromDefaults(defaults).port, c.expected);
    }
    defaults.set(s("cleanupServerBinary"), s("/nowhere/llama-server"));
    defaults.set(s("cleanupModelPath"), s("/models/m.gguf"));
    const auto config = CleanupServerConfig::fromDefaults(defaults);
    EXPECT_EQ(config.binary, s("/nowhere/llama-server")) << "a set path is never searched past";
    EXPECT_EQ(config.model, s("/models/m.gguf"));
    EXPECT_EQ(config.alias, s("q06-r8"));
    defaults.remove(s("cleanupModelPath"));
    EXPECT_TRUE(CleanupServerConfig::fromDefaults(defaults).model.endsWith(s("/models/qwen-qwen3-0.6b-r8-q8_0.gguf")));
    EXPECT_EQ(CleanupModelSource::line(CleanupModelSource::currentState()), s("cleanup model not available in this build"));
}

TEST(CleanupServerConfig, BinaryAndArguments) {
    const QStringList fallbacks{s("/usr/local/bin/llama-server"), s("/usr/bin/llama-server")};
    struct Case {
        QStringList present;
        const char* expected;
    };
    const Case cases[] = {{{}, "/app/libexec/llama-server"},
                          {{s("/usr/bin/llama-server")}, "/usr/bin/llama-server"},
                          {{s("/usr/bin/llama-server"), s("/usr/local/bin/llama-server")}, "/usr/local/bin/llama-server"},
                          {{s("/app/libexec/llama-server"), s("/usr/bin/llama-server")}, "/usr/bin/llama-server"}};
    for (const Case& c : cases)
        EXPECT_EQ(CleanupServerConfig::resolveBinary(s("/app/libexec/llama-server"), fallbacks,
                                                     [&](const QString& p) { return c.present.contains(p); }),
                  s(c.expected));
    EXPECT_EQ(CleanupServerConfig::fallbackBinaries(), fallbacks);
    const QStringList expected{s("-m"), s("/m.gguf"), s("--host"), s("127.0.0.1"), s("--port"), s("8790"), s("-ngl"),
                               s("99"), s("-c"), s("4096"), s("--jinja"), s("--alias"), s("q06-r8"), s("--reasoning"),
                               s("off"), s("--reasoning-budget"), s("0"), s("--spec-type"), s("ngram-simple"),
                               s("--spec-ngram-simple-size-n"), s("6"), s("--spec-ngram-simple-size-m"), s("24")};
    EXPECT_EQ((CleanupServerConfig{s("/bin/x"), s("/m.gguf"), 8790, s("q06-r8")}.arguments()), expected);
    EXPECT_EQ(expected.size(), 23);
}

CleanupServer::Options testOptions() {
    CleanupServer::Options o;
    o.skipInTestRun = false;
    o.readinessWait = std::chrono::seconds(10);
    return o;
}

bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

TEST(CleanupServer, StartsItsChildWithTheArgumentsAndStopsIt) {
    FakeLlama fake({{s("loading_ms"), 400}});
    CleanupServer server(fake.config, testOptions());
    ASSERT_TRUE(server.ensureReady());
    ASSERT_EQ(fake.launches().size(), 1);
    const QJsonArray launched = fake.launches().first();
    QStringList args;
    for (const QJsonValue& v : launched) args << v.toString();
    EXPECT_EQ(args, fake.config.arguments());
    EXPECT_EQ(server.portForText(), quint16(fake.config.port));
    const qint64 pid = server.supervisor().childPid();
    ASSERT_GT(pid, 0);
    server.stop();
    EXPECT_EQ(::kill(pid_t(pid), 0), -1) << "the child is gone after stop";
    EXPECT_FALSE(server.portForText());
}

TEST(CleanupServer, KillsAChildThatIgnoresTermAfterThreeSeconds) {
    FakeLlama fake({{s("ignore_term"), true}});
    CleanupServer server(fake.config, testOptions());
    ASSERT_TRUE(server.ensureReady());
    const qint64 pid = server.supervisor().childPid();
    QElapsedTimer timer;
    timer.start();
    server.stop();
    EXPECT_GE(timer.elapsed(), 2900);
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(::kill(pid_t(pid), 0), -1);
}

TEST(CleanupServer, AdoptsOnlyOurModelAndNeverStopsIt) {
    struct Case {
        const char* what;
        QJsonObject script;
        bool adopted;
    };
    const Case cases[] = {
        {"our alias", {}, true},
        {"another model", {{s("models"), QJsonArray{s("llama-3-8b")}}}, false},
    };
    for (const Case& c : cases) {
        FakeLlama fake(c.script);
        auto byHand = fake.startByHand();
        ASSERT_TRUE(waitFor([&] { return CleanupServer::health(quint16(fake.config.port)); })) << c.what;
        CleanupServer server(fake.config, testOptions());
        EXPECT_EQ(server.ensureReady(), c.adopted) << c.what;
        EXPECT_EQ(server.supervisor().childPid(), 0) << c.what << ": no child of ours on a taken port";
        EXPECT_EQ(fake.launches().size(), 1) << c.what;
        EXPECT_EQ(server.portForText().has_value(), c.adopted) << c.what;
        server.stop();
        EXPECT_TRUE(byHand->isRunning()) << c.what << ": an adopted server is never stopped";
        EXPECT_TRUE(fake.requests().isEmpty()) << c.what;
    }
}

TEST(CleanupServer, ConcurrentStartsGiveOneChild) {
    FakeLlama fake({{s("loading_ms"), 300}});
    CleanupServer server(fake.config, testOptions());
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&, i] {
            if (i % 2)
                server.ensureRunning();
            else
                server.ensureReady();
        });
    for (auto& t : callers) t.join();
    ASSERT_TRUE(server.ensureReady());
    EXPECT_EQ(fake.launches().size(), 1);
    server.stop();
}

TEST(CleanupServer, RestartsWithBackOffThenGivesUp) {
    // Never healthy: a healthy child would clear the policy.
    FakeLlama fake({{s("exit_after_ms"), 300}, {s("loading_ms"), 600000}});
    ManualClock clock;  // every exit falls in one 120-second window
    std::mutex mutex;
    std::vector<double> delays;
    CleanupServer::Options options = testOptions();
    options.clock = &clock;
    options.restartDelay = [&](int attempt) {
        std::lock_guard lock(mutex);
        delays.push_back(CleanupRestartPolicy::delay(attempt));
        return 0.05;
    };
    CleanupServer server(fake.config, options);
    server.ensureReady();
    // One launch and five restarts; the sixth exit is not restarted.
    EXPECT_TRUE(waitFor([&] { return fake.launches().size() == 6; }, 20000));
    QThread::msleep(800);
    EXPECT_EQ(fake.launches().size(), 6);
    std::lock_guard lock(mutex);
    ASSERT_GE(delays.size(), 5u);
    EXPECT_EQ(std::vector<double>(delays.begin(), delays.begin() + 5), (std::vector<double>{1, 2, 4, 8, 16}));
}

TEST(CleanupServer, StartingInAPendingRestartGivesOneChild) {
    FakeLlama fake({});
    CleanupServer::Options options = testOptions();
    options.restartDelay = [](int) { return 1.0; };
    CleanupServer server(fake.config, options);
    ASSERT_TRUE(server.ensureReady());
    ASSERT_EQ(::kill(pid_t(server.supervisor().childPid()), SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return server.supervisor().childPid() == 0; }));
    // The restart waits a second; a dictation asks for the server meanwhile.
    const ServerSupervisor::Outcome again = server.supervisor().ensureReady();
    ASSERT_TRUE(again.ready()) << int(again.state) << " " << again.detail.toStdString();
    const qint64 pid = server.supervisor().childPid();
    // Well past the restart's second, so that it has run.
    QThread::msleep(3000);
    EXPECT_EQ(fake.launches().size(), 2) << "the pending restart found the server running";
    EXPECT_EQ(server.supervisor().childPid(), pid);
    server.stop();
}

TEST(CleanupServer, MissingProgramOrModelStartsNothing) {
    FakeLlama fake({});
    CleanupServerConfig noProgram = fake.config;
    noProgram.binary = fake.dir.filePath(s("missing"));
    CleanupServerConfig noModel = fake.config;
    noModel.model = fake.dir.filePath(s("missing.gguf"));
    for (const auto& config : {noProgram, noModel}) {
        CleanupServer server(config, testOptions());
        EXPECT_FALSE(server.ensureReady());
        EXPECT_EQ(server.supervisor().childPid(), 0);
    }
    EXPECT_TRUE(fake.launches().isEmpty());
    // A test-host run starts nothing at all.
    CleanupServer guarded(fake.config);
    guarded.ensureRunning();
    EXPECT_FALSE(guarded.ensureReady());
    EXPECT_TRUE(fake.launches().isEmpty());
}

}  // namespace
