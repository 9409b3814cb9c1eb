#include "InMemoryStorage.h"
#include "UsageClient.h"
#include "UsageConfig.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kDay = Usage::dayMs;
constexpr int64_t kHour = Usage::hourMs;

// A fixed clock, an in-memory store and a send that records, around clients
// of the application "a" on the device "d".
struct Harness {
    int64_t now = 10 * kDay;
    std::shared_ptr<InMemoryStorage> store = std::make_shared<InMemoryStorage>();
    std::vector<std::pair<IngestBody, SendOptions>> sent;

    std::unique_ptr<UsageClient> client(int64_t emitInterval = kHour, std::function<int64_t()> callCount = {}) {
        ClientDeps deps;
        deps.deviceId = QStringLiteral("d");
        deps.appId = QStringLiteral("a");
        deps.sdk = SDKInfo{Usage::defaultSDKName, Usage::defaultSDKVersion};
        deps.platform = Usage::defaultPlatform;
        deps.callCount = std::move(callCount);
        deps.windowMs = kDay;
        deps.emitIntervalMs = emitInterval;
        deps.now = [this] { return now; };
        deps.loadState = [this] { return store->loadState(QStringLiteral("a"), QStringLiteral("d")); };
        deps.saveState = [this](const UsageState& s) { store->saveState(s, QStringLiteral("a"), QStringLiteral("d")); };
        deps.send = [this](const IngestBody& body, const SendOptions& options) { sent.emplace_back(body, options); };
        return std::make_unique<UsageClient>(std::move(deps));
    }
    UsageState stored() const { return store->loadState(QStringLiteral("a"), QStringLiteral("d")); }
    // The count of the one event of the last body sent.
    std::optional<int64_t> lastCount() const { return sent.back().first.events.value(0).callCount; }
};

struct Scenario {
    const char* name;
    std::function<void(Harness&)> run;
};

const Scenario kScenarios[] = {
    {"a fresh start reports its calls with the first flush",
     [](Harness& h) {
         auto c = h.client();
         c->start();
         EXPECT_EQ(h.stored(), (UsageState{h.now, 0}));
         EXPECT_TRUE(h.sent.empty());
         c->recordCall(2);
         c->recordCall(0);
         c->recordCall(-1);
         c->flush(SendOptions{false});
         ASSERT_EQ(h.sent.size(), 1u);
         const IngestBody& body = h.sent[0].first;
         ASSERT_EQ(body.events.size(), 1);
         EXPECT_EQ(body.events[0].name, QStringLiteral("load"));
         EXPECT_EQ(body.events[0].deviceId, QStringLiteral("d"));
         EXPECT_EQ(body.events[0].callCount, 2);
         EXPECT_EQ(body.app, AppInfo{QStringLiteral("a")});
         EXPECT_EQ(body.key, std::nullopt);
         EXPECT_EQ(body.platform, QStringLiteral("server"));
         EXPECT_EQ(body.sentAt, Usage::iso8601(h.now));
         EXPECT_EQ(h.stored().carryCallCount, 0);
     }},
    {"counts within the emit interval are carried, then sent an hour later",
     [](Harness& h) {
         auto c = h.client();
         c->start();
         c->recordCall(2);
         c->flush({});
         c->recordCall(1);
         c->flush({});
         EXPECT_EQ(h.sent.size(), 1u);
         EXPECT_EQ(h.stored().carryCallCount, 1);
         h.now += kHour;
         c->flush({});
         ASSERT_EQ(h.sent.size(), 2u);
         EXPECT_EQ(h.lastCount(), 1);
         EXPECT_EQ(h.stored().carryCallCount, 0);
     }},
    {"a suspend sends at once, as a beacon",
     [](Harness& h) {
         auto c = h.client();
         c->start();
         c->recordCall(2);
         c->flush({});
         c->recordCall(1);
         c->suspend();
         ASSERT_EQ(h.sent.size(), 2u);
         EXPECT_EQ(h.lastCount(), 1);
         EXPECT_TRUE(h.sent.back().second.beacon);
         EXPECT_EQ(h.stored(), (UsageState{h.now, 0}));
     }},
    {"within the window the calls wait for a later launch",
     [](Harness& h) {
         h.store->saveState({h.now - kDay / 2, 0}, QStringLiteral("a"), QStringLiteral("d"));
         auto first = h.client();
         first->start();
         first->recordCall(5);
         first->flush({});
         EXPECT_TRUE(h.sent.empty());
         EXPECT_EQ(h.stored().carryCallCount, 5);
         h.now += kDay;
         auto later = h.client();
         later->start();
         later->flush({});
         ASSERT_EQ(h.sent.size(), 1u);
         EXPECT_EQ(h.lastCount(), 5);
         EXPECT_EQ(h.stored().carryCallCount, 0);
     }},
    {"a load with nothing counted goes without a count",
     [](Harness& h) {
         auto c = h.client();
         c->start();
         c->flush({});
         ASSERT_EQ(h.sent.size(), 1u);
         EXPECT_EQ(h.lastCount(), std::nullopt);
         c->flush({});
         EXPECT_EQ(h.sent.size(), 1u) << "nothing to report";
     }},
    {"a count source decides every count and leaves the carry alone",
     [](Harness& h) {
         h.store->saveState({0, 4}, QStringLiteral("a"), QStringLiteral("d"));
         auto c = h.client(0, [] { return int64_t(7); });
         c->start();
         c->recordCall(2);
         c->flush({});
         ASSERT_EQ(h.sent.size(), 1u);
         EXPECT_EQ(h.lastCount(), 7);
         EXPECT_EQ(h.stored().carryCallCount, 4);
         c->recordCall(1);
         c->flush({});
         EXPECT_EQ(h.lastCount(), 7);
         EXPECT_EQ(h.stored().carryCallCount, 4);
     }},
    {"with a count source and nothing recorded or carried, nothing goes after the load",
     [](Harness& h) {
         auto c = h.client(0, [] { return int64_t(7); });
         c->start();
         c->flush({});
         c->flush({});
         EXPECT_EQ(h.sent.size(), 1u);
     }},
    {"no emit interval: every flush with calls sends",
     [](Harness& h) {
         auto c = h.client(0);
         c->start();
         c->flush({});
         for (int i = 1; i <= 3; ++i) {
             c->recordCall(i);
             c->flush({});
             EXPECT_EQ(h.lastCount(), i);
         }
         EXPECT_EQ(h.sent.size(), 4u);
     }},
    {"a clock set back queues no load until the window has passed",
     [](Harness& h) {
         h.store->saveState({h.now + kHour, 0}, QStringLiteral("a"), QStringLiteral("d"));
         auto c = h.client();
         c->start();
         c->flush({});
         EXPECT_TRUE(h.sent.empty());
         h.now += kHour + kDay;
         c->start();
         c->flush({});
         EXPECT_EQ(h.sent.size(), 1u);
     }},
    {"load() marks the host active, sends its context, and a second load replaces nothing pending",
     [](Harness& h) {
         auto c = h.client();
         c->recordCall(3);
         c->load(UsageContext{{QStringLiteral("model"), QStringLiteral("m1")}});
         ASSERT_EQ(h.sent.size(), 1u);
         EXPECT_EQ(h.lastCount(), 3);
         EXPECT_EQ(h.sent[0].first.events[0].context, (UsageContext{{QStringLiteral("model"), QStringLiteral("m1")}}));
         EXPECT_FALSE(h.sent[0].second.beacon);
         EXPECT_EQ(h.stored().lastActiveAt, h.now);
     }},
};

TEST(UsageClient, Scenarios) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        Harness h;
        s.run(h);
    }
}

TEST(UsageClient, FactoryScopesTheStateAndNeverStoresTheKey) {
    qputenv("FHL_INGEST_ENDPOINT", "http://127.0.0.1:9/api/v1/ingest");
    struct Case {
        std::optional<QString> key;
        QString stateKeyPrefix;
    };
    const QString hashed = Usage::stateScope(QStringLiteral("k"), QStringLiteral("a"));
    EXPECT_EQ(hashed, QStringLiteral("key-8254c329a92850f6"));  // SHA-256 of "k"
    const Case cases[] = {{std::nullopt, QStringLiteral("ai.fenheron.usage.a.")},
                          {QStringLiteral("k"), QStringLiteral("ai.fenheron.usage.") + hashed + QLatin1Char('.')}};
    for (const Case& c : cases) {
        auto store = std::make_shared<InMemoryStorage>();
        auto client = Usage::makeClient(QStringLiteral("a"), c.key, SDKInfo{}, std::nullopt, Usage::defaultPlatform,
                                        kDay, std::nullopt, {}, {}, store);
        ASSERT_TRUE(client);
        client->start();
        const QString device = *store->get(UsageStorage::deviceIdKey());
        EXPECT_TRUE(store->get(c.stateKeyPrefix + device + QStringLiteral(".state")).has_value());
    }
    qunsetenv("FHL_INGEST_ENDPOINT");
    auto store = std::make_shared<InMemoryStorage>();
    EXPECT_FALSE(Usage::makeClient(QStringLiteral("a"), std::nullopt, SDKInfo{}, std::nullopt, Usage::defaultPlatform,
                                   kDay, std::nullopt, {}, {}, store));
    EXPECT_EQ(store->get(UsageStorage::deviceIdKey()), std::nullopt) << "no endpoint, no device identifier";
}

}  // namespace
