#include "LazyLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A gate a load waits at until the test opens it.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_wake.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = false;
};

// Collects what a watcher is told, in order.
struct Watcher {
    std::mutex mutex;
    std::vector<double> seen;
    LazyLoader<int>::Progress callback() {
        return [this](double f) {
            std::lock_guard lock(mutex);
            seen.push_back(f);
        };
    }
};

TEST(LazyLoader, ConcurrentCallersShareOneLoad) {
    std::atomic<int> loads{0};
    Gate gate;
    auto loader = LazyLoader<int>::create([&](const auto&) {
        gate.wait();
        return 100 + loads.fetch_add(1);
    });
    std::latch asking(16);
    std::vector<int> values(16, -1);
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&, i] {
            asking.count_down();
            values[size_t(i)] = loader->value();
        });
    }
    asking.wait();
    gate.open();
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(values, std::vector<int>(16, 100));
    EXPECT_EQ(loader->value(), 100);
    EXPECT_EQ(loads.load(), 1);
}

TEST(LazyLoader, WatchersSeeOnlyRisingProgressThenOne) {
    std::atomic<int> loads{0};
    auto loader = LazyLoader<int>::create([&](const LazyLoader<int>::Progress& progress) {
        for (double f : {0.2, 0.5, 0.5, 0.4, 0.9})
            progress(f);
        return ++loads;
    });
    Watcher first;
    loader->run(first.callback());
    EXPECT_EQ(first.seen, (std::vector<double>{0.0, 0.2, 0.5, 0.9, 1.0}));

    // Loaded already: the last fraction, then 1.0, and no second load.
    Watcher later;
    loader->run(later.callback());
    EXPECT_EQ(later.seen, (std::vector<double>{0.9, 1.0}));
    EXPECT_EQ(loads.load(), 1);
}

TEST(LazyLoader, AFailureReachesEveryWaiterAndIsForgotten) {
    std::atomic<int> loads{0};
    Gate gate;
    auto loader = LazyLoader<int>::create([&](const LazyLoader<int>::Progress& progress) {
        const int n = ++loads;
        if (n <= 2) {
            progress(0.7);
            if (n == 1)
                gate.wait();
            throw std::runtime_error("disk full");
        }
        progress(0.3);
        return n;
    });
    std::vector<std::shared_future<int>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(loader->valueFuture());
    gate.open();
    for (auto& f : waiting) {
        try {
            f.get();
            ADD_FAILURE() << "a waiter got a value";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
        }
    }
    EXPECT_EQ(loads.load(), 1);

    // The next request loads again; a watcher of a failing load gets no 1.0.
    Watcher watching;
    EXPECT_THROW(loader->run(watching.callback()), std::runtime_error);
    EXPECT_EQ(loads.load(), 2);
    // The old fraction at once, then the new load's own report.
    EXPECT_EQ(watching.seen, (std::vector<double>{0.7, 0.7}));

    // A new watcher first hears the failed load's fraction, then the new load's.
    Watcher again;
    loader->run(again.callback());
    EXPECT_EQ(loads.load(), 3);
    EXPECT_EQ(again.seen, (std::vector<double>{0.7, 0.3, 1.0}));
    EXPECT_EQ(loader->value(), 3);
}

// Two waiters of a failed load: the first retries at once and starts a new
// load; the second comes back only after that. It must join the new load,
// not start a third beside it.
TEST(LazyLoader, ALateWaiterKeepsTheNewerLoad) {
    std::atomic<int> loads{0};
    Gate failFirst, finishSecond;
    auto loader = LazyLoader<int>::create([&](const auto&) {
        const int n = ++loads;
        if (n == 1) {
            failFirst.wait();
            throw std::runtime_error("first load failed");
        }
        finishSecond.wait();
        return n;
    });
    std::shared_future<int> quick = loader->valueFuture();
    std::shared_future<int> late = loader->valueFuture();
    failFirst.open();
    EXPECT_THROW(quick.get(), std::runtime_error);
    std::shared_future<int> retried = loader->valueFuture();  // the second load starts
    EXPECT_THROW(late.get(), std::runtime_error);
    std::shared_future<int> lateRetry = loader->valueFuture();
    finishSecond.open();
    EXPECT_EQ(retried.get(), 2);
    EXPECT_EQ(lateRetry.get(), 2);
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(loader->value(), 2);
}

}  // namespace
