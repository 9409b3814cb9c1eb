// The lazy loader beside std::shared_future: 16 threads ask for a value whose
// load takes 50 ms. Reports how long after the load's end the waiters wake,
// and what a call on a loaded value costs.
//
//   build/release/bench/usage/lazy_loader_bench

#include "LazyLoader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;
constexpr int kWaiters = 16;

struct Wakeups {
    double medianUs = 0;
    double maxUs = 0;
};

Wakeups summarize(std::vector<BenchClock::time_point> woke, BenchClock::time_point loaded) {
    std::vector<double> us;
    for (auto t : woke)
        us.push_back(std::chrono::duration<double, std::micro>(t - loaded).count());
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us.back()};
}

// One round: the loader, then the anchor.
std::pair<Wakeups, Wakeups> wakeRound(int& loads) {
    std::atomic<BenchClock::time_point> loadedAt;
    auto loader = LazyLoader<int>::create([&](const auto&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++loads;
        loadedAt = BenchClock::now();
        return 7;
    });
    std::vector<BenchClock::time_point> woke(kWaiters);
    std::latch ready(kWaiters + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            loader->value();
            woke[size_t(i)] = BenchClock::now();
        });
    ready.arrive_and_wait();
    for (auto& t : threads)
        t.join();
    const Wakeups ours = summarize(woke, loadedAt.load());

    std::promise<int> promise;
    std::shared_future<int> future = promise.get_future().share();
    threads.clear();
    std::latch ready2(kWaiters + 1);
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&, i] {
            ready2.arrive_and_wait();
            future.get();
            woke[size_t(i)] = BenchClock::now();
        });
    ready2.arrive_and_wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto anchorLoaded = BenchClock::now();
    promise.set_value(7);
    for (auto& t : threads)
        t.join();
    return {ours, summarize(woke, anchorLoaded)};
}

template <typename F>
double nsPerCall(int64_t calls, F&& call) {
    volatile int sink = 0;
    const auto t0 = BenchClock::now();
    for (int64_t i = 0; i < calls; ++i)
        sink = sink + call();
    return std::chrono::duration<double, std::nano>(BenchClock::now() - t0).count() / double(calls);
}

}  // namespace

int main() {
    constexpr int rounds = 20;
    std::vector<double> oursMedian, oursMax, anchorMedian, anchorMax;
    int loads = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto [ours, anchor] = wakeRound(loads);
        oursMedian.push_back(ours.medianUs);
        oursMax.push_back(ours.maxUs);
        anchorMedian.push_back(anchor.medianUs);
        anchorMax.push_back(anchor.maxUs);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%d rounds, 16 waiters, 50 ms load: %d loads (goal: one per round)\n", rounds, loads);
    std::printf("wake-up after the load, median of rounds: loader median %.1f us, last %.1f us; "
                "shared_future median %.1f us, last %.1f us\n",
                median(oursMedian), median(oursMax), median(anchorMedian), median(anchorMax));

    auto loader = LazyLoader<int>::create([](const auto&) { return 7; });
    loader->value();
    std::promise<int> promise;
    std::shared_future<int> future = promise.get_future().share();
    promise.set_value(7);
    for (int turn = 0; turn < 3; ++turn) {
        const double ours = nsPerCall(20'000'000, [&] { return loader->value(); });
        const double anchor = nsPerCall(20'000'000, [&] { return future.get(); });
        std::printf("loaded value(): loader %.2f ns, shared_future::get %.2f ns\n", ours, anchor);
    }
    return 0;
}
