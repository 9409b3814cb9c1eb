#include "AsrDecodeLane.h"
#include "AsrWarmUpLane.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QuilloryError.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace {

// A load that waits until the test opens the gate, then gives a decode that
// names the lane and the sample count.
struct GatedLoad {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<int> failuresLeft{0};

    AsrDecodeLane::Load load() {
        return [this] {
            ++calls;
            opened.wait();
            if (failuresLeft.fetch_sub(1) > 0) throw QuilloryError(s("model missing"));
            return AsrDecodeLane::Decode([](std::span<const float> samples, std::stop_token) {
                if (samples.empty()) throw QuilloryError(s("nothing to decode"));
                return s("heard %1").arg(samples.size());
            });
        };
    }
};

const std::vector<float> tenSamples(10, 0.1f);

TEST(AsrDecodeLane, CallersArrivingDuringALoadShareIt) {
    GatedLoad gated;
    AsrDecodeLane lane(gated.load());
    std::latch started(2);
    auto first = std::async(std::launch::async, [&] { started.count_down(); return lane.run(tenSamples); });
    auto second = std::async(std::launch::async, [&] { started.count_down(); return lane.run(tenSamples); });
    started.wait();
    EXPECT_FALSE(lane.isLoaded());
    gated.open.set_value();
    EXPECT_EQ(first.get(), s("heard 10"));
    EXPECT_EQ(second.get(), s("heard 10"));
    EXPECT_EQ(lane.loadCount(), 1);
    EXPECT_EQ(gated.calls.load(), 1);
    EXPECT_TRUE(lane.isLoaded());
}

TEST(AsrDecodeLane, AFailedLoadIsTriedAfreshAndPreloadSwallowsIt) {
    GatedLoad gated;
    gated.failuresLeft = 2;
    gated.open.set_value();
    AsrDecodeLane lane(gated.load());
    EXPECT_EQ(thrownText([&] { lane.run(tenSamples); }), s("model missing"));
    lane.preload();
    EXPECT_FALSE(lane.isLoaded());
    EXPECT_EQ(lane.loadCount(), 2);
    EXPECT_EQ(lane.run(tenSamples), s("heard 10"));
    EXPECT_EQ(lane.loadCount(), 3);
    // A decode error leaves the model loaded.
    EXPECT_EQ(thrownText([&] { lane.run({}); }), s("nothing to decode"));
    EXPECT_TRUE(lane.isLoaded());
    EXPECT_EQ(lane.loadCount(), 3);
}

TEST(AsrDecodeLane, AStoppedStarterLeavesTheLoadStored) {
    GatedLoad gated;
    AsrDecodeLane lane(gated.load());
    std::stop_source stop;
    auto starter = std::async(std::launch::async, [&] { return thrownText([&] { lane.run(tenSamples, stop.get_token()); }); });
    while (gated.calls.load() == 0) std::this_thread::yield();
    stop.request_stop();
    EXPECT_EQ(starter.get(), s("Transcription was cancelled."));
    EXPECT_FALSE(lane.isLoaded());
    gated.open.set_value();
    lane.preload();  // waits for the load in flight rather than starting one
    EXPECT_TRUE(lane.isLoaded());
    EXPECT_EQ(lane.loadCount(), 1);
    EXPECT_EQ(lane.run(tenSamples), s("heard 10"));
    EXPECT_EQ(gated.calls.load(), 1);
}

TEST(AsrLanes, LanesOfATag) {
    using L = AsrWarmUpLane;
    EXPECT_EQ(AsrLanes::forTag(s("parakeet-tdt-0.6b-v2-gated")), (std::vector<L>{L::v3, L::v2}));
    EXPECT_EQ(AsrLanes::forTag(s("parakeet-tdt-0.6b-v3")), (std::vector<L>{L::v3}));
    EXPECT_TRUE(AsrLanes::forTag(s("openai_whisper-small")).empty());
    EXPECT_TRUE(AsrLanes::forTag(s("Parakeet-tdt-0.6b-v3")).empty());
    const auto onlyV2 = [](L lane) { return lane == L::v2; };
    EXPECT_EQ(AsrLanes::onDisk(s("parakeet-tdt-0.6b-v2-gated"), onlyV2), (std::vector<L>{L::v2}));
    EXPECT_TRUE(AsrLanes::onDisk(s("parakeet-tdt-0.6b-v3"), onlyV2).empty());
    EXPECT_EQ(rawValue(L::v3), s("v3"));
    EXPECT_EQ(rawValue(L::v2), s("v2"));
}

}  // namespace
