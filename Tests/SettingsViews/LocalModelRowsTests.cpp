#include "LocalModelRows.h"
#include "LoopbackHttpServer.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "TextLiterals.h"

#include <QComboBox>
#include <QLabel>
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
