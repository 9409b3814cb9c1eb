#include "CleanupEngineRow.h"
#include "LoopbackHttpServer.h"
#include "SettingRow.h"
#include "SettingsFakes.h"
#include "TextLiterals.h"

#include <QComboBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

TEST(CleanupEngineRowTest, SelectionMergesTheSwitchAndTheEngine) {
    QTemporaryDir dir;
    const Settings defaults = Settings::atFile(dir.filePath(s("d.ini")));
    struct Case {
        bool enabled;
        std::optional<QString> stored;
        QString selection;
    };
    const QList<Case> cases{{true, std::nullopt, s("llama")},
                            {true, s("ollama"), s("ollama")},
                            {false, s("ollama"), s("off")},
                            {false, std::nullopt, s("off")},
                            {true, s("gpt"), s("llama")}};
    for (const Case& c : cases) {
        if (c.stored) defaults.set(s("cleanupEngine"), *c.stored);
        else defaults.remove(s("cleanupEngine"));
        EXPECT_EQ(CleanupEngineRow::selection(c.enabled, defaults), c.selection);
    }
}

TEST(CleanupEngineRowTest, TheWarmLabel) {
    struct Case {
        std::optional<bool> warm;
        bool running;
        QString label;
    };
    const QList<Case> cases{{std::nullopt, true, s("Checking...")},
                            {true, false, s("Warm")},
                            {false, true, s("Starting...")},
                            {false, false, s("Not running")}};
    for (const Case& c : cases) EXPECT_EQ(CleanupEngineRow::warmth(c.warm, c.running).label, c.label);
}

TEST(CleanupEngineRowTest, HealthIsA200OnLoopback) {
    LoopbackHttpServer up;
    up.enqueue(s("/health"), LoopbackHttpServer::Reply::json("{\"status\":\"ok\"}"));
    EXPECT_TRUE(CleanupEngineRow::healthy(up.port()));
    LoopbackHttpServer loading;
    loading.enqueue(s("/health"), LoopbackHttpServer::Reply::json("{\"error\":\"loading\"}", 503));
    EXPECT_FALSE(CleanupEngineRow::healthy(loading.port()));
    quint16 closed = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closed = probe.serverPort();
    }
    EXPECT_FALSE(CleanupEngineRow::healthy(closed));
}

TEST(CleanupEngineRowTest, ChoicesWriteTheEngineAndTheSwitch) {
    QTemporaryDir dir;
    const Settings defaults = Settings::atFile(dir.filePath(s("d.ini")));
    defaults.set(s("cleanupEngine"), s("ollama"));
    SettingsFakes::Dictation dictation;
    SettingsFakes::CleanupServer server;
    LoopbackHttpServer http;
    http.enqueue(s("/health"), LoopbackHttpServer::Reply::json("{}", 503));
    server.listenPort = http.port();
    server.running = true;
    int changes = 0;
    {
        CleanupEngineRow row(&dictation, &server, Env(), defaults);
        QObject::connect(&row, &CleanupEngineRow::changed, [&] { ++changes; });
        row.show();
        auto choose = [&](const char* value) {
            const int at = row.picker()->findData(s(value));
            row.picker()->setCurrentIndex(at);
            emit row.picker()->activated(at);
        };
        EXPECT_EQ(row.picker()->currentData().toString(), s("ollama"));
        EXPECT_FALSE(row.modelRow()->isVisible());
        choose("off");
        EXPECT_FALSE(dictation.cleanupEnabled());
        EXPECT_EQ(defaults.string(s("cleanupEngine")), s("ollama"));
        dictation.setCleanupEnabled(true);  // switched on elsewhere
        EXPECT_EQ(row.picker()->currentData().toString(), s("ollama"));
        dictation.setCleanupEnabled(false);
        choose("openrouter");
        EXPECT_TRUE(dictation.cleanupEnabled());
        EXPECT_EQ(defaults.string(s("cleanupEngine")), s("openrouter"));
        choose("llama");
        EXPECT_EQ(server.ensureCalls, 1);
        EXPECT_TRUE(row.modelRow()->isVisible());
        EXPECT_EQ(row.modelRow()->sub(), server.model);
        // 503 from its own starting child: "Starting...".
        EXPECT_TRUE(SettingsFakes::waitFor([&] { return row.warm() == false; }));
        EXPECT_EQ(CleanupEngineRow::warmth(row.warm(), server.running).label, s("Starting..."));
        EXPECT_EQ(changes, 3);
        QThreadPool::globalInstance()->waitForDone();
    }
    Env pinned;
    pinned.set(s("QUILLORY_CLEANUP_ENGINE"), s("ollama"));
    CleanupEngineRow row(&dictation, &server, pinned, defaults);
    EXPECT_FALSE(row.picker()->isEnabled());
    EXPECT_EQ(row.findChild<SettingRow*>()->sub(), s("set by QUILLORY_CLEANUP_ENGINE=ollama in the environment"));
    EXPECT_EQ(row.picker()->currentData().toString(), s("llama"));
    QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
