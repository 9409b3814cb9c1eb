#include "AsrPreload.h"
#include "AsrWarmUp.h"
#include "Log.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;
using Kind = AsrWarmUpRun::Outcome::Kind;

// A lane whose model "loads" at once; its decode answers, throws or waits.
std::shared_ptr<AsrDecodeLane> warmLane(bool loaded, std::function<QString()> decode = [] { return QString(); }) {
    auto lane = std::make_shared<AsrDecodeLane>([decode] {
        return AsrDecodeLane::Decode([decode](std::span<const float>, std::stop_token) { return decode(); });
    });
    if (loaded) lane->preload();
    return lane;
}

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return condition();
}

TEST(AsrWarmUp, CyclesUntilReleasedOrNothingToWarm) {
    struct Case {
        const char* name;
        std::function<AsrWarmUp::Lanes()> lanes;
        int releaseAfterSleeps;  // the key goes up during this many-th sleep
        Kind kind;
        int count;
    };
    const auto loaded = warmLane(true);
    const auto unloaded = warmLane(false);
    const auto failing = warmLane(true, []() -> QString { throw std::runtime_error("decode failed"); });
    const std::vector<Case> cases = {
        {"three cycles then the release", [&] { return AsrWarmUp::Lanes{loaded, unloaded}; }, 3, Kind::done, 3},
        {"no lane loaded yet", [&] { return AsrWarmUp::Lanes{}; }, 1, Kind::skipped, 0},
        {"only a lane that is not loaded", [&] { return AsrWarmUp::Lanes{unloaded}; }, 1, Kind::skipped, 0},
        {"every decode fails", [&] { return AsrWarmUp::Lanes{failing}; }, 1, Kind::skipped, 0},
        {"one decode of two fails", [&] { return AsrWarmUp::Lanes{failing, loaded}; }, 1, Kind::done, 1},
    };
    for (const Case& c : cases) {
        auto run = std::make_shared<AsrWarmUpRun>();
        int sleeps = 0;
        AsrWarmUp::loop(run, c.lanes, 5.0,
                        [&](double seconds, std::stop_token) {
                            EXPECT_EQ(seconds, 5.0);
                            if (++sleeps == c.releaseAfterSleeps) run->stop();
                            return true;
                        },
                        {});
        EXPECT_FALSE(run->isLive()) << c.name;
        EXPECT_EQ(run->outcome().kind, c.kind) << c.name;
        EXPECT_EQ(run->outcome().count, c.count) << c.name;
        EXPECT_EQ(run->journalTimings(QDateTime::currentDateTimeUtc()).has_value(), c.kind == Kind::done) << c.name;
    }
}

TEST(AsrWarmUp, ReleaseBeforeTheFirstCycleLeavesItPending) {
    std::promise<void> decodeStarted;
    std::promise<void> letDecodeFinish;
    std::shared_future<void> gate = letDecodeFinish.get_future().share();
    std::atomic<bool> signalled = false;
    const auto slow = warmLane(false, [&]() {
        if (!signalled.exchange(true)) {
            decodeStarted.set_value();
            gate.wait();
        }
        return QString();
    });
    slow->preload();  // the load itself decodes nothing
    const auto run = AsrWarmUp::fire(s("parakeet-tdt-0.6b-v3"), [&] { return AsrWarmUp::Lanes{slow}; });
    ASSERT_TRUE(run);
    decodeStarted.get_future().wait();
    run->stop();
    EXPECT_EQ(run->outcome().kind, Kind::pending);
    EXPECT_FALSE(run->journalTimings(QDateTime::currentDateTimeUtc()));
    letDecodeFinish.set_value();
    // The cycle under way ends like any other and is recorded.
    EXPECT_TRUE(eventually([&] { return run->outcome().kind == Kind::done; }));
    EXPECT_EQ(run->outcome().count, 1);
}

TEST(AsrWarmUp, PressesShareTheLiveRunAndWhisperHasNone) {
    EXPECT_EQ(AsrWarmUp::fire(s("large-v3_947MB"), [] { return AsrWarmUp::Lanes{}; }), nullptr);
    std::atomic<int> listings = 0;
    const auto lane = warmLane(true);
    const auto lanes = [&] {
        ++listings;
        return AsrWarmUp::Lanes{lane};
    };
    const auto first = AsrWarmUp::fire(s("parakeet-tdt-0.6b-v2-gated"), lanes);
    const auto second = AsrWarmUp::fire(s("parakeet-tdt-0.6b-v2-gated"), lanes);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(eventually([&] { return first->outcome().kind == Kind::done; }));
    first->stop();
    EXPECT_EQ(listings.load(), 1) << "one loop, asleep for 5 s after its first cycle";
    const auto third = AsrWarmUp::fire(s("parakeet-tdt-0.6b-v2-gated"), lanes);
    EXPECT_NE(third, first) << "a run that ended is never restarted";
    third->stop();
}

TEST(AsrWarmUp, JournalTimingsLeadFromTheLastCycle) {
    AsrWarmUpRun run;
    const QDateTime end = QDateTime::currentDateTimeUtc();
    run.record(40, end.addSecs(-5));
    run.record(25, end);
    EXPECT_EQ(run.journalTimings(end.addMSecs(300)), (AsrWarmUpRun::Timings{25, 300, 2}));
    EXPECT_EQ(run.journalTimings(end.addMSecs(-120)), (AsrWarmUpRun::Timings{25, -120, 2}));
    run.skip();
    EXPECT_EQ(run.outcome().kind, Kind::done) << "a done outcome stays when skipped";
}

std::mutex g_preloadLogMutex;
QStringList g_preloadLog;
void keepPreloadLine(const QString& line) {
    std::lock_guard lock(g_preloadLogMutex);
    g_preloadLog << line;
}

TEST(AsrPreload, LoadsTheLanesOnDiskOncePerTag) {
    Log::setSink(&keepPreloadLine);
    AsrPreload::reset();
    AsrPreload::setIsCached([](AsrWarmUpLane lane) { return lane == AsrWarmUpLane::v3; });
    std::mutex mutex;
    std::vector<QString> passes;
    const AsrPreload::PreloadLanes preloadLanes = [&](const QString& tag, const std::function<bool(AsrWarmUpLane)>& onDisk) {
        std::lock_guard lock(mutex);
        passes.push_back(tag);
        std::vector<std::pair<AsrWarmUpLane, qint64>> loaded;
        for (const AsrWarmUpLane lane : AsrPreload::lanes(tag, onDisk)) loaded.push_back({lane, 12});
        return loaded;
    };
    SettingsSandbox sandbox;
    QString tag = s("parakeet-tdt-0.6b-v2-gated");
    AsrPreload::start([&] { return sandbox.settings().string(s("dictationModel")).value_or(tag); }, preloadLanes);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return passes.size() == 1;
    }));
    sandbox.settings().set(s("unrelated"), 1);                           // same tag: nothing
    sandbox.settings().set(s("dictationModel"), s("base"));               // Whisper: nothing to load
    sandbox.settings().set(s("dictationModel"), s("parakeet-tdt-0.6b-v3"));  // new tag: loaded
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return passes.size() == 2;
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(passes, (std::vector<QString>{s("parakeet-tdt-0.6b-v2-gated"), s("parakeet-tdt-0.6b-v3")}));
    }
    EXPECT_TRUE(eventually([] {
        std::lock_guard lock(g_preloadLogMutex);
        return g_preloadLog.count(s("Quillory: parakeet v3 lane preloaded in 12ms")) == 2;
    }));
    AsrPreload::reset();
    std::lock_guard lock(g_preloadLogMutex);
    EXPECT_FALSE(g_preloadLog.join(s("\n")).contains(s("v2 lane"))) << "v2 is not on disk";
    Log::setSink(nullptr);
}

TEST(AsrPreload, TagIfChanged) {
    EXPECT_EQ(AsrPreload::tagIfChanged(std::nullopt, s("a")), s("a"));
    EXPECT_EQ(AsrPreload::tagIfChanged(s("a"), s("b")), s("b"));
    EXPECT_EQ(AsrPreload::tagIfChanged(s("a"), s("a")), std::nullopt);
}

}  // namespace
