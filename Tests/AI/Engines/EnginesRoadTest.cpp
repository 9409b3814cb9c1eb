// The whole road of the language-model engines: Quillory's own Ollama (the
// fake, started as "ollama serve"), its models pulled, the Claude tool failing
// inside its chain and the local engine answering, a crash and a restart, the
// analysis again, and a quit that leaves nothing behind.
#include "AnalysisEngineFactory.h"
#include "AnalysisRequest.h"
#include "CallAnalysis.h"
#include "CaptureJournal.h"
#include "FakeOllamaFixture.h"
#include "FakeTools.h"
#include "JournalRows.h"
#include "KeychainKeys.h"
#include "MemorySecretStore.h"
#include "OllamaBootstrap.h"
#include "OllamaPullStatus.h"
#include "OllamaRuntime.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

bool waitUntil(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition() && !deadline.hasExpired()) QThread::msleep(20);
    return condition();
}

TEST(EnginesRoad, FromStartToQuit) {
    TempHome home;
    SettingsSandbox sandbox;
    FakeOllamaFixture fake;
    MemorySecretStore store;  // no cloud key
    KeychainKeys::StoreOverride keys(store);
    const QJsonArray success{R"({"status":"pulling manifest"})", R"({"status":"pulling a","total":100,"completed":100})",
                             R"({"status":"success"})"};
    fake.setScript({{"answer", R"({"title":"Budget review","summary":"They went through the budget."})"},
                    {"pull", QJsonObject{{"qwen2.5:3b", success}, {"qwen3.5:4b", success}}}});
    const QString journal = CaptureJournal::defaultURL();

    // Start-up: nothing answers, so Quillory's own copy is started.
    OllamaRuntime::Options options;
    options.port = fake.port;
    options.ollamaPath = FakeOllamaFixture::program();
    options.logPath = home.path() + "/config/ollama-serve.log";
    OllamaRuntime runtime(options);
    ASSERT_EQ(runtime.resolve(), OllamaRuntimeMode::bundled());
    ASSERT_TRUE(OllamaRuntime::waitForVersion(90, fake.port));
    const qint64 firstPid = runtime.childPid();

    // Both models are missing and are pulled.
    OllamaPullStatus status;
    OllamaBootstrap::pullMissing(OllamaBootstrap::wantedModels(), status);
    QStringList pulled;
    for (const QJsonObject& row : fake.requestsTo("/api/pull"))
        pulled << QJsonDocument::fromJson(row.value("body").toString().toUtf8()).object().value("name").toString();
    EXPECT_EQ(pulled, QStringList({"qwen2.5:3b", "qwen3.5:4b"}));
    EXPECT_EQ(status.current()->line(), "ready");

    // The Claude tool fails and no cloud key is stored: the local engine answers.
    qputenv("QUILLORY_CLAUDE_BIN",
            QFile::encodeName(FakeTools::writeScript(home.path() + "/bin/claude", "echo 'not logged in' >&2; exit 1")));
    Settings::standard().set("analysisEngine", "claudeCLI");
    const AnalysisRequest request{"Ann", "", "", "", "Mic: the budget\nRemote 1: yes", true, "", {}, ""};
    const auto analyse = [&] { return AnalysisEngineFactory::engine(12, Env::process(), Settings::standard())->analyze(request); };
    EXPECT_EQ(analyse().title, "Budget review");

    // A crash: the runtime starts the server again, and the analysis works again.
    ::kill(static_cast<pid_t>(firstPid), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return runtime.childPid() != 0 && runtime.childPid() != firstPid; }, 10000));
    ASSERT_TRUE(OllamaRuntime::waitForVersion(10, fake.port));
    EXPECT_EQ(analyse().title, "Budget review");
    qunsetenv("QUILLORY_CLAUDE_BIN");

    // Quit: nothing of the group stays, the port is free.
    const qint64 secondPid = runtime.childPid();
    runtime.stop();
    EXPECT_FALSE(FakeTools::processAlive(secondPid));
    EXPECT_FALSE(FakeTools::processAlive(firstPid));
    EXPECT_TRUE(fake.portFree());

    QStringList events = JournalRows::events(journal);
    events.removeAll("cloud-call");
    EXPECT_EQ(events, QStringList({"ollama-runtime-start", "cloud-error", "analysis-fallback", "analysis-start",
                                   "ollama-runtime-exit", "ollama-runtime-start", "cloud-error", "analysis-fallback",
                                   "analysis-start"}));
    const QJsonObject fallback = JournalRows::read(journal)[2];
    EXPECT_EQ(fallback.value("from").toString(), "claude-cli");
    EXPECT_EQ(fallback.value("to").toString(), "ollama");
    EXPECT_EQ(fallback.value("skipped").toArray(), QJsonArray({"openrouter"}));
}

}  // namespace
