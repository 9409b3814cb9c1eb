// A host that switches usage counting on, from the settings file to the
// ingest server: the shipped model, real settings, real HTTP.
#include "Glossel.h"
#include "JSONDecoder.h"
#include "JsonWriter.h"
#include "LoopbackHttpServer.h"
#include "UsageConfig.h"
#include "UsageStorage.h"
#include "UserDefaultsStorage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until the stored state of the client satisfies `ready`, or 10 s pass.
bool waitForState(const QString& key, const std::function<bool(const UsageState&)>& ready) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10'000) {
        if (const auto text = UserDefaultsStorage().get(key))
            if (const auto state = UsageState::parse(*text); state && ready(*state))
                return true;
        QThread::msleep(20);
    }
    return false;
}

TEST(UsageRoad, DetectionsReachTheIngestServerOncePerDayAndCarryBetweenLaunches) {
    QCoreApplication::setOrganizationName(QStringLiteral("usage-road"));
    QCoreApplication::setApplicationName(QStringLiteral("com.example.usage-host"));
    for (const char* name : {"FHL_USAGE_DISABLED", "FHL_INGEST_ENDPOINT", "FHL_API_KEY", "FHL_APP_ID", "FHL_HTTP_DEBUG"})
        qunsetenv(name);
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{\"ok\":true}", 202));
    const QString settingsPath = QSettings().fileName();
    QSettings().setValue(QStringLiteral("ai.fenheron.usage.ingestEndpoint"), server.url(QStringLiteral("/api/v1/ingest")).toString());
    QSettings().sync();

    // First launch: one POST of the burst, 3 s after its first detection.
    QElapsedTimer sinceFirst;
    {
        const Glossel g;
        ASSERT_TRUE(g.usage());
        sinceFirst.start();
        for (int i = 0; i < 5; ++i)
            g.detect(QStringLiteral("This is a sentence in English."), 3);
        ASSERT_TRUE(server.waitForRequests(1, 10s));
    }
    EXPECT_GE(sinceFirst.elapsed(), 2900);
    const QString deviceId = UserDefaultsStorage().get(UsageStorage::deviceIdKey()).value_or(QString());
    ASSERT_EQ(deviceId.size(), 36);
    {
        const auto request = server.requests().at(0);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, QStringLiteral("/api/v1/ingest"));
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(JsonWriter::compact(JSONDecoder::parse(request.body)), request.body) << "compact, sorted keys";
        const IngestBody body = JSONDecoder().decode<IngestBody>(request.body);
        EXPECT_EQ(body.platform, QStringLiteral("server"));
        EXPECT_EQ(body.sdk, (SDKInfo{QStringLiteral("fen-heron-core"), QStringLiteral("0.1.0")}));
        EXPECT_EQ(body.app, AppInfo{QStringLiteral("com.example.usage-host")});
        EXPECT_EQ(body.key, std::nullopt);
        ASSERT_EQ(body.events.size(), 1);
        EXPECT_EQ(body.events[0].name, QStringLiteral("load"));
        EXPECT_EQ(body.events[0].callCount, 5);
        EXPECT_EQ(body.events[0].deviceId, deviceId);
    }
    const QString stateKey = UsageStorage::stateKey(QStringLiteral("com.example.usage-host"), deviceId);

    // Second launch within the day: no load, so the calls are carried.
    {
        const Glossel g;
        ASSERT_TRUE(g.usage());
        g.detect(QStringLiteral("Second launch, first detection."), 3);
        g.detect(QStringLiteral("Second launch, second detection."), 3);
        EXPECT_TRUE(waitForState(stateKey, [](const UsageState& s) { return s.carryCallCount == 2; }));
    }
    EXPECT_EQ(server.requestCount(), 1);

    // Third launch two days later: its load reports the carried calls with its own.
    const UsageState carried = *UsageState::parse(*UserDefaultsStorage().get(stateKey));
    UserDefaultsStorage().set(stateKey, UsageState{carried.lastActiveAt - 2 * Usage::dayMs, carried.carryCallCount}.toText());
    {
        const Glossel g;
        g.detect(QStringLiteral("Third launch."), 3);
        ASSERT_TRUE(server.waitForRequests(2, 10s));
    }
    const IngestBody third = JSONDecoder().decode<IngestBody>(server.requests().at(1).body);
    EXPECT_EQ(third.events.value(0).callCount, 3);
    EXPECT_EQ(third.events.value(0).deviceId, deviceId);
    EXPECT_TRUE(waitForState(stateKey, [](const UsageState& s) { return s.carryCallCount == 0; }));

    // Switched off: nothing is sent and nothing is written.
    const QByteArray before = fileBytes(settingsPath);
    qputenv("FHL_USAGE_DISABLED", "1");
    {
        const Glossel g;
        EXPECT_FALSE(g.usage());
        for (int i = 0; i < 5; ++i)
            g.detect(QStringLiteral("Not counted."), 3);
        EXPECT_FALSE(server.waitForRequests(3, 4s));
    }
    qunsetenv("FHL_USAGE_DISABLED");
    EXPECT_EQ(fileBytes(settingsPath), before);
}

}  // namespace
