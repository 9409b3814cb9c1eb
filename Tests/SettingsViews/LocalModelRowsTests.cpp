#include "EngineLocalModels.h"
#include "LocalModelRows.h"
#include "OllamaPullStatus.h"
#include "OllamaRuntime.h"
#include "LoopbackHttpServer.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "TextLiterals.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

using Option = LocalModelRows::Option;

TEST(LocalModelRowsTest, ModelOptionsNameWhatThisComputerLacks) {
    const SettingsFakes::LocalModels models;
    struct Case {
        int gb;
        QString stored;
        QList<Option> expected;
    };
    const QList<Case> cases{
        {8, {}, {{s("Automatic (qwen3.5:4b on this 8 GB computer)"), {}}, {s("qwen3.8:27b-mlx  (needs 48 GB)"), s("qwen3.8:27b-mlx")},
                 {s("qwen3.5:9b  (needs 16 GB)"), s("qwen3.5:9b")}, {s("qwen3.5:4b"), s("qwen3.5:4b")}}},
        {64, s("auto"), {{s("Automatic (qwen3.5:4b on this 64 GB computer)"), {}}, {s("qwen3.8:27b-mlx"), s("qwen3.8:27b-mlx")},
                         {s("qwen3.5:9b"), s("qwen3.5:9b")}, {s("qwen3.5:4b"), s("qwen3.5:4b")}, {s("auto"), s("auto")}}},
        {16, s("qwen3.5:9b"), {{s("Automatic (qwen3.5:4b on this 16 GB computer)"), {}}, {s("qwen3.8:27b-mlx  (needs 48 GB)"), s("qwen3.8:27b-mlx")},
                               {s("qwen3.5:9b"), s("qwen3.5:9b")}, {s("qwen3.5:4b"), s("qwen3.5:4b")}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalModelRows::modelOptions(models.ladder(), models.automaticModel(), c.gb, c.stored), c.expected) << c.gb;
}

TEST(LocalModelRowsTest, ClaudeToolStatus) {
    EXPECT_EQ(LocalModelRows::claudeStatus(std::nullopt, s("/home/o/.claude-slim")),
              (LocalModelRows::ToolStatus{s("Not found. Analysis falls back to OpenRouter, then Ollama."), s("not found"), false}));
    EXPECT_EQ(LocalModelRows::claudeStatus(s("/home/o/.local/bin/claude"), std::nullopt),
              (LocalModelRows::ToolStatus{s("/home/o/.local/bin/claude, account dir default"), s("found"), true}));
    EXPECT_EQ(LocalModelRows::claudeStatus(s("/usr/bin/claude"), s("/home/o/.claude-slim")).sub,
              s("/usr/bin/claude, account dir /home/o/.claude-slim"));
}

TEST(LocalModelRowsTest, AnyAnswerFromOllamaIsRunning) {
    LoopbackHttpServer ok;
    ok.enqueue(s("/api/version"), LoopbackHttpServer::Reply::json("{\"version\":\"0.9\"}"));
    LoopbackHttpServer failing;
    failing.enqueue(s("/api/version"), LoopbackHttpServer::Reply::text("oops", 500));
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    EXPECT_EQ(LocalModelRows::ollamaStatus(ok.port()), s("running"));
    EXPECT_EQ(LocalModelRows::ollamaStatus(failing.port()), s("running"));
    EXPECT_EQ(LocalModelRows::ollamaStatus(closed), s("not found"));
}

// The status row's check reaches the runtime, which looks again when it
// believed otherwise, so that the two rows tell one story.
TEST(LocalModelRowsTest, TheStatusCheckReachesTheRuntime) {
    LoopbackHttpServer ok;
    ok.setFallback(LoopbackHttpServer::Reply::json("{\"version\":\"0.9\"}"));
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    for (const auto& [port, answered] : {std::pair{ok.port(), true}, std::pair{closed, false}}) {
        SettingsFakes::LocalModels models;
        models.port = port;
        LocalModelRows rows(LocalModelRows::Kind::Local, models, Settings::atFile(QTemporaryDir().filePath(s("d.ini"))));
        rows.show();
        ASSERT_TRUE(SettingsFakes::waitFor([&] { return !models.checks.isEmpty(); }));
        EXPECT_EQ(models.checks, QList<bool>{answered});
    }

    struct Case {
        OllamaRuntimeMode mode;
        bool answered;
        bool contradicts;
    };
    const Case cases[] = {
        {OllamaRuntimeMode::failed(s("no Ollama is running")), true, true},
        {OllamaRuntimeMode::failed(s("no Ollama is running")), false, false},
        {OllamaRuntimeMode::external(), false, true},
        {OllamaRuntimeMode::external(), true, false},
        {OllamaRuntimeMode::bundled(), false, false},  // its supervisor brings it back
        {OllamaRuntimeMode::starting(), true, false},
        {OllamaRuntimeMode::starting(), false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineLocalModels::contradicts(c.mode, c.answered), c.contradicts)
            << c.mode.summary().toStdString() << " " << c.answered;
}

// A long failure keeps to the control's side: the row's own texts keep the
// width they need at the window's default size.
TEST(LocalModelRowsTest, ALongFailureWrapsBesideTheRow) {
    SettingsFakes::LocalModels models;
    models.runtime = s("not available: no Ollama is running and none is installed. Install Ollama, or start it if it is installed");
    models.tint = LocalModelsInfo::RuntimeTint::Warning;
    LocalModelRows rows(LocalModelRows::Kind::Local, models, Settings::atFile(QTemporaryDir().filePath(s("d.ini"))));
    rows.resize(560, 400);
    rows.show();
    rows.resize(560, rows.heightForWidth(560) > 0 ? rows.heightForWidth(560) : rows.sizeHint().height());
    QCoreApplication::processEvents();
    SettingRow* setup = nullptr;
    for (SettingRow* row : rows.findChildren<SettingRow*>())
        if (row->title() == s("Local setup")) setup = row;
    ASSERT_NE(setup, nullptr);
    const QLabel* sub = setup->findChild<QLabel*>(s("rowSub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_GE(sub->width(), 240);
    EXPECT_LE(sub->height(), 3 * sub->fontMetrics().lineSpacing() + 2);
    EXPECT_LE(rows.runtimeLabel()->width(), 260);
    EXPECT_EQ(rows.runtimeLabel()->text(), models.runtime);
}

TEST(LocalModelRowsTest, ChoosingAModelChecksModelsAndShowsTheFitLine) {
    QTemporaryDir dir;
    const Settings defaults = Settings::atFile(dir.filePath(s("d.ini")));
    SettingsFakes::LocalModels models;
    LoopbackHttpServer ollama;
    ollama.setFallback(LoopbackHttpServer::Reply::json("{}"));
    models.port = ollama.port();
    models.fit = s("qwen3.5:9b fits: ~8.5 GB of the 10.4 GB this 16 GB computer can give it");
    {
        LocalModelRows rows(LocalModelRows::Kind::Local, models, defaults);
        rows.show();
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return rows.ollamaLabel()->text() == s("running"); }));
        EXPECT_FALSE(rows.fitLabel()->isVisible());  // only after a change
        const int at = rows.picker()->findData(s("qwen3.5:9b"));
        rows.picker()->setCurrentIndex(at);
        emit rows.picker()->activated(at);
        EXPECT_EQ(defaults.string(s("ollamaModel")), s("qwen3.5:9b"));
        EXPECT_EQ(models.ensureCalls, 1);
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return rows.fitLabel()->isVisible(); }));
        EXPECT_EQ(rows.fitLabel()->text(), models.fit);
        QThreadPool::globalInstance()->waitForDone();
    }
    models.claude = s("/usr/bin/claude");
    LocalModelRows claude(LocalModelRows::Kind::Claude, models, defaults);
    EXPECT_EQ(claude.findChild<SettingRow*>()->title(), s("Claude Code CLI"));
    EXPECT_EQ(claude.findChild<SettingRow*>()->sub(), s("/usr/bin/claude, account dir default"));
}

}  // namespace

namespace {

TEST(LocalModelRowsTest, SetupRowFollowsTheRuntimeAndTheDownload) {
    SettingsFakes::LocalModels models;
    models.runtime = s("starting");
    models.tint = LocalModelsInfo::RuntimeTint::Neutral;
    models.cleanupInstalled = false;
    LocalModelRows rows(LocalModelRows::Kind::Local, models, Settings::atFile(QTemporaryDir().filePath(s("d.ini"))));
    EXPECT_EQ(rows.runtimeLabel()->text(), s("starting"));
    EXPECT_TRUE(rows.downloadBlock()->isHidden());
    EXPECT_EQ(rows.cleanupModelLabel()->text(), s("not downloaded yet"));

    struct Case {
        const char* name;
        QString runtime;
        LocalModelsInfo::RuntimeTint tint;
        std::optional<LocalModelsInfo::Download> pull;
        int barMaximum;  // 0: a busy bar
        int barValue;
    };
    const Case cases[] = {
        {"size known", s("running the copy inside Quillory"), LocalModelsInfo::RuntimeTint::Good,
         LocalModelsInfo::Download{s("qwen3.5:9b"), s("1.2 GB of 5.0 GB (24%)"), 0.24}, 1000, 240},
        {"size not reported", s("running the copy inside Quillory"), LocalModelsInfo::RuntimeTint::Good,
         LocalModelsInfo::Download{s("qwen3.5:9b"), s("downloading"), std::nullopt}, 0, 0},
        {"failed stays", s("not available: no ollama"), LocalModelsInfo::RuntimeTint::Warning,
         LocalModelsInfo::Download{s("qwen3.5:9b"), s("failed: disk full"), std::nullopt}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models.runtime = c.runtime;
        models.tint = c.tint;
        models.pull = c.pull;
        models.cleanupInstalled = true;
        emit models.changed();
        EXPECT_EQ(rows.runtimeLabel()->text(), c.runtime);
        EXPECT_FALSE(rows.downloadBlock()->isHidden());
        EXPECT_EQ(rows.downloadLine()->text(), c.pull->line);
        EXPECT_EQ(rows.downloadBar()->maximum(), c.barMaximum);
        if (c.barMaximum) {
            EXPECT_EQ(rows.downloadBar()->value(), c.barValue);
        }
        EXPECT_EQ(rows.cleanupModelLabel()->text(), s("installed"));  // read again at each redraw
    }
    models.pull.reset();
    emit models.changed();
    EXPECT_TRUE(rows.downloadBlock()->isHidden());
}

TEST(LocalModelRowsTest, RepeatingTheAutomaticPickShowsAutomaticAgain) {
    QTemporaryDir dir;
    const Settings defaults = Settings::atFile(dir.filePath(s("d.ini")));
    // An engine check that clears a choice equal to the automatic pick.
    class Clearing : public SettingsFakes::LocalModels {
    public:
        explicit Clearing(Settings d) : m_d(std::move(d)) {}
        void ensureModels() override {
            if (m_d.string(s("ollamaModel")) == automaticModel()) m_d.remove(s("ollamaModel"));
        }
        Settings m_d;
    } models(defaults);
    LocalModelRows rows(LocalModelRows::Kind::Local, models, defaults);
    const int at = rows.picker()->findData(s("qwen3.5:4b"));
    rows.picker()->setCurrentIndex(at);
    emit rows.picker()->activated(at);
    EXPECT_EQ(rows.picker()->currentIndex(), 0);
    EXPECT_FALSE(defaults.contains(s("ollamaModel")));
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return rows.fitLabel()->isVisible() || models.fit.isEmpty(); }));
    QThreadPool::globalInstance()->waitForDone();
}

TEST(EngineLocalModelsTest, RuntimeTintAndDownloadLines) {
    using Tint = LocalModelsInfo::RuntimeTint;
    EXPECT_EQ(EngineLocalModels::tint(OllamaRuntimeMode::starting()), Tint::Neutral);
    EXPECT_EQ(EngineLocalModels::tint(OllamaRuntimeMode::external()), Tint::Good);
    EXPECT_EQ(EngineLocalModels::tint(OllamaRuntimeMode::bundled()), Tint::Good);
    EXPECT_EQ(EngineLocalModels::tint(OllamaRuntimeMode::failed(s("no binary"))), Tint::Warning);

    using Phase = OllamaPullProgress::Phase;
    constexpr quint64 gib = quint64(1) << 30;
    struct Case {
        OllamaPullProgress progress;
        LocalModelsInfo::Download expected;
    };
    const Case cases[] = {
        {{s("qwen3.5:9b"), Phase::Preparing, {}, 0, 0}, {s("qwen3.5:9b"), s("preparing"), std::nullopt}},
        {{s("qwen3.5:9b"), Phase::Downloading, {}, gib, 4 * gib}, {s("qwen3.5:9b"), s("1.0 GB of 4.0 GB (25%)"), 0.25}},
        {{s("qwen3.5:9b"), Phase::Downloading, {}, 300, 0}, {s("qwen3.5:9b"), s("downloading"), std::nullopt}},
        {{s("qwen3.5:9b"), Phase::Failed, s("disk full"), 0, 0}, {s("qwen3.5:9b"), s("failed: disk full"), std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(EngineLocalModels::downloadOf(c.progress), c.expected) << c.expected.line.toStdString();
    EXPECT_EQ(EngineLocalModels::downloadOf(std::nullopt), std::nullopt);
}

TEST(EngineLocalModelsTest, ReadsTheServerAndPassesDownloadsOn) {
    QTemporaryDir dir;
    const Settings defaults = Settings::atFile(dir.filePath(s("d.ini")));
    defaults.set(s("ollamaModel"), s(" qwen3.5:9b "));
    LoopbackHttpServer server;
    qputenv("QUILLORY_OLLAMA_PORT", QByteArray::number(server.port()));
    const Env env;
    OllamaRuntime::Options options;
    options.port = server.port();
    OllamaRuntime runtime(options);
    OllamaPullStatus pulls;
    EngineLocalModels models(runtime, pulls, env, defaults, dir.path());
    EXPECT_EQ(models.ollamaPort(), server.port());
    EXPECT_EQ(models.runtimeSummary(), s("starting"));
    EXPECT_FALSE(models.claudeBinary().has_value());

    // 5 GiB on disk: 5 × 1.1 + 3 = 8.5 GB needed, whatever this computer holds.
    server.enqueue(s("/api/tags"), LoopbackHttpServer::Reply::json(R"({"models":[{"name":"qwen3.5:9b","size":5368709120}]})"));
    const QString line = models.fitLine();
    EXPECT_TRUE(line.startsWith(s("qwen3.5:9b "))) << line.toStdString();
    EXPECT_TRUE(line.contains(s("~8.5 GB"))) << line.toStdString();
    server.enqueue(s("/api/tags"), LoopbackHttpServer::Reply::json("{}", 503));
    EXPECT_EQ(models.fitLine(), s("qwen3.5:9b is not installed yet (pulled in the background when you submit)"));
    qunsetenv("QUILLORY_OLLAMA_PORT");

    int changes = 0;
    QObject::connect(&models, &LocalModelsInfo::changed, [&] { ++changes; });
    pulls.update({s("qwen3.5:9b"), OllamaPullProgress::Phase::Downloading, {}, 1, 2});
    EXPECT_TRUE(SettingsFakes::waitFor([&] { return changes == 1; }));
    EXPECT_EQ(models.download()->fraction, 0.5);
}

}  // namespace
