#include "InMemoryStorage.h"
#include "InferenceCallGroup.h"
#include "InferenceContext.h"
#include "InferenceError.h"
#include "TextLiterals.h"
#include "TrackedSession.h"
#include "UsageConfig.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

class EchoSession : public InferenceSession {
public:
    using InferenceSession::run;
    QList<Tensor> run(const Inputs&, const QStringList&, const std::optional<QString>& deviceId) override {
        if (fail)
            throw InferenceError::runFailed(s("broken"));
        seenDevice = deviceId;
        return {Tensor::fromFloat32({1}, {1})};
    }
    std::atomic<bool> fail{false};
    std::optional<QString> seenDevice;
};

// Real usage clients whose sends are recorded per device.
struct UsageLog {
    struct Sent {
        QString device;
        int64_t count = 0;
        bool beacon = false;
    };
    std::mutex mutex;
    QList<Sent> sent;
    std::atomic<int> clientsMade{0};
    std::shared_ptr<InMemoryStorage> storage = std::make_shared<InMemoryStorage>();

    TrackedSession::ClientFactory factory() {
        return [this](const QString& device) {
            ++clientsMade;
            ClientDeps deps;
            deps.deviceId = device;
            deps.sdk = SDKInfo{s("Tiny"), s("0.1.0")};
            deps.platform = Usage::defaultPlatform;
            deps.windowMs = 86'400'000;
            deps.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
            deps.loadState = [this, device] { return storage->loadState(s("t"), device); };
            deps.saveState = [this, device](const UsageState& st) { storage->saveState(st, s("t"), device); };
            deps.send = [this, device](const IngestBody& body, const SendOptions& options) {
                std::lock_guard guard(mutex);
                for (const IngestEvent& event : body.events)
                    sent.append({device, event.callCount.value_or(0), options.beacon});
            };
            return std::make_shared<UsageClient>(std::move(deps));
        };
    }
    int64_t countFor(const QString& device) {
        std::lock_guard guard(mutex);
        int64_t total = 0;
        for (const Sent& s : sent)
            if (s.device == device)
                total += s.count;
        return total;
    }
    qsizetype sends() {
        std::lock_guard guard(mutex);
        return sent.size();
    }
    bool waitForSends(qsizetype n, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (sends() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return sends() >= n;
    }
};

std::shared_ptr<TrackedSession> trackedOver(std::shared_ptr<EchoSession> inner, UsageLog& log,
                                            std::chrono::milliseconds flushAfter = 50ms) {
    return std::make_shared<TrackedSession>(inner, std::nullopt, SDKInfo{s("Tiny"), s("0.1.0")}, log.storage,
                                            86'400'000, flushAfter, log.factory());
}

}  // namespace

TEST(TrackedSession, GroupsCountOncePerDevice) {
    const struct {
        const char* what;
        bool grouped;
        QStringList devices;
        int64_t perDevice;
    } cases[] = {
        {"grouped", true, {s("d1"), s("d1"), s("d1")}, 1},
        {"ungrouped", false, {s("d1"), s("d1"), s("d1")}, 3},
        {"two devices grouped", true, {s("d1"), s("d2"), s("d1"), s("d2")}, 1},
    };
    for (const auto& c : cases) {
        UsageLog log;
        const auto session = trackedOver(std::make_shared<EchoSession>(), log);
        const auto runAll = [&] {
            for (const QString& device : c.devices)
                session->run({}, {}, device);
        };
        if (c.grouped)
            InferenceContext::withCallGroup(runAll);
        else
            runAll();
        const qsizetype devices = QSet<QString>(c.devices.begin(), c.devices.end()).size();
        ASSERT_TRUE(log.waitForSends(devices)) << c.what;
        EXPECT_EQ(log.countFor(s("d1")), c.perDevice) << c.what;
        EXPECT_EQ(log.sends(), devices) << c.what;
    }
}

TEST(TrackedSession, GroupKeptAcrossAThreadHop) {
    UsageLog log;
    const auto session = trackedOver(std::make_shared<EchoSession>(), log);
    InferenceContext::withCallGroup([&] {
        session->run({}, {}, s("d"));
        std::thread([&, group = InferenceContext::callGroup(), device = InferenceContext::deviceId()] {
            const InferenceContext::Binding carried(device, group);
            session->run({}, {}, s("d"));
        }).join();
    });
    ASSERT_TRUE(log.waitForSends(1));
    EXPECT_EQ(log.countFor(s("d")), 1);
}

TEST(TrackedSession, OneFlushAfterABurst) {
    // Runs closer together than the flush delay share one send, even when the
    // burst outlasts the delay. A busy machine can stretch a gap past the
    // delay; such a burst shows nothing and is tried again.
    constexpr auto flushAfter = 300ms;
    for (int attempt = 0; attempt < 5; ++attempt) {
        UsageLog log;
        const auto inner = std::make_shared<EchoSession>();
        const auto session = trackedOver(inner, log, flushAfter);
        bool stretched = false;
        auto last = std::chrono::steady_clock::now();
        for (int i = 0; i < 8; ++i) {
            session->run({}, {}, s("d"));
            const auto now = std::chrono::steady_clock::now();
            stretched = stretched || (i > 0 && now - last > flushAfter - 100ms);
            last = now;
            std::this_thread::sleep_for(60ms);
        }
        const qsizetype sentDuringTheBurst = log.sends();
        if (stretched || std::chrono::steady_clock::now() - last > flushAfter - 100ms)
            continue;
        EXPECT_EQ(sentDuringTheBurst, 0);
        ASSERT_TRUE(log.waitForSends(1));
        std::this_thread::sleep_for(2 * flushAfter);
        EXPECT_EQ(log.sends(), 1);
        EXPECT_EQ(log.countFor(s("d")), 8);
        return;
    }
    GTEST_SKIP() << "every burst was stretched past the flush delay by a busy machine";
}

TEST(TrackedSession, FailedRunCountsWithoutAFlush) {
    UsageLog log;
    const auto inner = std::make_shared<EchoSession>();
    inner->fail = true;
    const auto session = trackedOver(inner, log);
    EXPECT_THROW(session->run({}, {}, s("d")), InferenceError);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.sends(), 0);
    // Leaving the foreground sends what was counted.
    LifecycleObserver::post(LifecycleObserver::names().first());
    ASSERT_TRUE(log.waitForSends(1));
    EXPECT_EQ(log.countFor(s("d")), 1);
    EXPECT_TRUE(log.sent.first().beacon);
}

TEST(TrackedSession, OldestOfTooManyDevicesIsDropped) {
    UsageLog log;
    const auto session = trackedOver(std::make_shared<EchoSession>(), log, 10s);
    for (int i = 0; i <= TrackedSession::maxDevices; ++i)
        session->run({}, {}, QString::number(i));
    ASSERT_TRUE(log.waitForSends(1));
    EXPECT_EQ(log.sent.first().device, s("0"));
    EXPECT_EQ(log.clientsMade, 513);
    session->run({}, {}, s("0"));
    EXPECT_EQ(log.clientsMade, 514);
}

TEST(TrackedSession, DevicesAndUnwrapping) {
    UsageLog log;
    const auto inner = std::make_shared<EchoSession>();
    {
        const auto session = trackedOver(inner, log);
        session->run({}, {});
        session->run({}, {}, QString());
        {
            const InferenceContext::Binding binding(s("bound"));
            session->run({}, {}, s("counted-as"));
        }
        EXPECT_EQ(inner->seenDevice, s("bound"));
        ASSERT_TRUE(log.waitForSends(3));
        EXPECT_EQ(log.countFor(log.storage->persistentDeviceId()), 1);
        EXPECT_EQ(log.countFor(QString()), 1);
        EXPECT_EQ(log.countFor(s("counted-as")), 1);
    }
    // A session that never ran sends nothing when the application goes away.
    UsageLog idle;
    const auto unused = trackedOver(inner, idle);
    LifecycleObserver::post(LifecycleObserver::names().last());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(idle.sends(), 0);

    const struct {
        const char* disabled;
        const char* endpoint;
        bool wrapped;
    } cases[] = {{"1", "https://ingest.example", false}, {"0", "https://ingest.example", true},
                 {"", "https://ingest.example", true}, {"0", "", false}};
    const QByteArray before = qgetenv("FHL_USAGE_DISABLED");
    const bool wasSet = qEnvironmentVariableIsSet("FHL_USAGE_DISABLED");
    for (const auto& c : cases) {
        qputenv("FHL_USAGE_DISABLED", c.disabled);
        qputenv("FHL_INGEST_ENDPOINT", c.endpoint);
        const auto session = tracked(inner, SDKInfo{s("Tiny"), s("0.1.0")});
        EXPECT_EQ(session != inner, c.wrapped) << c.disabled << " " << c.endpoint;
    }
    qunsetenv("FHL_INGEST_ENDPOINT");
    if (wasSet)
        qputenv("FHL_USAGE_DISABLED", before);
    else
        qunsetenv("FHL_USAGE_DISABLED");
}
