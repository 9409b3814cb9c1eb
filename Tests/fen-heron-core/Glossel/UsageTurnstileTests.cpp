#include "Glossel.h"
#include "InMemoryStorage.h"
#include "LoopbackHttpServer.h"
#include "UsageConfig.h"
#include "UsageTurnstile.h"
#include "UserDefaultsStorage.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <latch>
#include <mutex>
#include <thread>

namespace {

// Delayed flushes held until the test fires them.
class HeldFlushes {
public:
    UsageTurnstile::Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            std::lock_guard lock(m_mutex);
            EXPECT_EQ(delay, std::chrono::milliseconds(3000));
            m_tasks.push_back(std::move(task));
            ++m_scheduled;
        };
    }
    // Fires every flush scheduled so far; answers how many.
    int fireAll() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& t : tasks)
            t();
        return int(tasks.size());
    }
    int scheduled() {
        std::lock_guard lock(m_mutex);
        return m_scheduled;
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    int m_scheduled = 0;
};

// A started client with an in-memory store whose sends are recorded (under a
// lock: sends come from the turnstile's queue).
struct RecordedClient {
    std::shared_ptr<InMemoryStorage> store = std::make_shared<InMemoryStorage>();
    std::mutex mutex;
    std::vector<IngestBody> sent;
    std::function<void()> onSend;
    std::shared_ptr<UsageClient> client;

    explicit RecordedClient(int64_t emitInterval = 0) {
        ClientDeps deps;
        deps.deviceId = QStringLiteral("d");
        deps.appId = QStringLiteral("a");
        deps.platform = Usage::defaultPlatform;
        deps.windowMs = Usage::dayMs;
        deps.emitIntervalMs = emitInterval;
        deps.now = [] { return int64_t(100) * Usage::dayMs; };
        auto store_ = store;
        deps.loadState = [store_] { return store_->loadState(QStringLiteral("a"), QStringLiteral("d")); };
        deps.saveState = [store_](const UsageState& s) { store_->saveState(s, QStringLiteral("a"), QStringLiteral("d")); };
        deps.send = [this](const IngestBody& body, const SendOptions&) {
            if (onSend)
                onSend();
            std::lock_guard lock(mutex);
            sent.push_back(body);
        };
        client = std::make_shared<UsageClient>(std::move(deps));
        client->start();
    }
    int64_t sentCalls() {
        std::lock_guard lock(mutex);
        int64_t total = 0;
        for (const IngestBody& b : sent)
            total += b.events.value(0).callCount.value_or(0);
        return total;
    }
    size_t sendCount() {
        std::lock_guard lock(mutex);
        return sent.size();
    }
};

const Glossel& model() {
    static const Glossel g = Glossel().withUsage(nullptr);
    return g;
}

// Environment for one test, put back afterwards.
class UsageEnvironment {
public:
    UsageEnvironment(std::optional<QByteArray> disabled, std::optional<QByteArray> endpoint,
                     std::optional<QByteArray> apiKey = std::nullopt) {
        set("FHL_USAGE_DISABLED", disabled);
        set("FHL_INGEST_ENDPOINT", endpoint);
        set("FHL_API_KEY", apiKey);
    }
    ~UsageEnvironment() {
        for (const char* name : {"FHL_USAGE_DISABLED", "FHL_INGEST_ENDPOINT", "FHL_API_KEY"})
            qunsetenv(name);
    }

private:
    static void set(const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
};

TEST(UsageTurnstile, NoTurnstileWhenSwitchedOffOrWithoutEndpoint) {
    struct Case {
        const char* name;
        std::optional<QByteArray> disabled;
        std::optional<QByteArray> endpoint;
    };
    const Case cases[] = {
        {"switched off", QByteArray("1"), QByteArray("http://127.0.0.1:9/api/v1/ingest")},
        {"no endpoint", std::nullopt, std::nullopt},
        {"endpoint refused", std::nullopt, QByteArray("http://usage.example.org/api/v1/ingest")},
    };
    for (const Case& c : cases) {
        UsageEnvironment env(c.disabled, c.endpoint);
        QSettings().remove(UsageStorage::deviceIdKey());
        const Glossel g;
        EXPECT_FALSE(g.usage()) << c.name;
        EXPECT_EQ(UserDefaultsStorage().get(UsageStorage::deviceIdKey()), std::nullopt) << c.name;
    }
}

TEST(UsageTurnstile, ABurstOfDetectionsIsOneFlush) {
    RecordedClient recorded;
    HeldFlushes held;
    const Glossel g = model().withUsage(UsageTurnstile::create(recorded.client, held.scheduler()));
    for (int i = 0; i < 5; ++i)
        g.detect(QStringLiteral("a short English sentence"), 3);
    EXPECT_EQ(held.scheduled(), 1);
    EXPECT_EQ(recorded.sendCount(), 0u);
    EXPECT_EQ(held.fireAll(), 1);
    ASSERT_EQ(recorded.sendCount(), 1u);
    EXPECT_EQ(recorded.sentCalls(), 5);

    // The next detection after the flush schedules the next one.
    g.detect(QStringLiteral("another"), 3);
    EXPECT_EQ(held.scheduled(), 2);
    held.fireAll();
    EXPECT_EQ(recorded.sentCalls(), 6);
}

TEST(UsageTurnstile, ReleasedBeforeTheFlushSendsNothing) {
    RecordedClient recorded;
    HeldFlushes held;
    {
        const Glossel g = model().withUsage(UsageTurnstile::create(recorded.client, held.scheduler()));
        g.detect(QStringLiteral("counted, never sent"), 3);
    }
    EXPECT_EQ(held.fireAll(), 1);
    EXPECT_EQ(recorded.sendCount(), 0u);
}

TEST(UsageTurnstile, EveryCallOfManyThreadsIsCountedOnce) {
    RecordedClient recorded;
    HeldFlushes held;
    const Glossel g = model().withUsage(UsageTurnstile::create(recorded.client, held.scheduler()));
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done.load())
            held.fireAll();
    });
    std::vector<std::thread> detecting;
    for (int t = 0; t < 8; ++t) {
        detecting.emplace_back([&g] {
            for (int i = 0; i < 10'000; ++i)
                g.detect(QStringLiteral("ok"), 1);
        });
    }
    for (auto& t : detecting)
        t.join();
    done = true;
    flusher.join();
    held.fireAll();
    const int64_t carried = recorded.store->loadState(QStringLiteral("a"), QStringLiteral("d")).carryCallCount;
    EXPECT_EQ(recorded.sentCalls() + carried, 80'000);
    EXPECT_GE(held.scheduled(), 1);
}

TEST(UsageTurnstile, ReleasedDuringAFlushDoesNotHang) {
    RecordedClient recorded;
    HeldFlushes held;
    std::latch sending(1), mayFinish(1);
    recorded.onSend = [&] {
        sending.count_down();
        mayFinish.wait();
    };
    auto turnstile = UsageTurnstile::create(recorded.client, held.scheduler());
    turnstile->record();
    std::thread flushing([&] { held.fireAll(); });
    sending.wait();
    turnstile.reset();  // the flush in progress holds the last reference
    mayFinish.count_down();
    flushing.join();
    EXPECT_EQ(recorded.sendCount(), 1u);
}

TEST(UsageTurnstile, TheApiKeyLeavesNoTraceInTheSettings) {
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{}"));
    const QByteArray secret = "sk-live-0123456789abcdef";
    UsageEnvironment env(std::nullopt, server.url(QStringLiteral("/api/v1/ingest")).toEncoded(), secret);
    {
        const Glossel g;
        ASSERT_TRUE(g.usage());
        g.detect(QStringLiteral("hello there"), 3);
    }
    QFile file(QSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << QSettings().fileName().toStdString();
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("ai.fenheron.usage.key-")) << text.toStdString();
    EXPECT_FALSE(text.contains(secret));
    EXPECT_FALSE(text.contains("sk-live"));
}

}  // namespace
