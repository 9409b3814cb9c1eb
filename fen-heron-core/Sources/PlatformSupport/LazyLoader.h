#pragma once

#include "SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

// Runs one expensive load at most once at a time and shares it: every caller
// that asks while it runs waits for the same load, a value is kept for the
// loader's life, and a failure is forgotten so that the next call loads again.
// Callers may watch the load's progress. The state lives on the loader's own
// serial queue; the load runs on a thread of its own (never a shared pool,
// where the blocked callers could hold every worker) and keeps the loader alive
// until it ends. Progress callbacks run on the loader's queue and must be quick.
template <typename T>
class LazyLoader : public std::enable_shared_from_this<LazyLoader<T>> {
public:
    using Progress = std::function<void(double)>;
    // The load: reports fractions done through the callback, from any thread;
    // throws to fail.
    using Work = std::function<T(const Progress&)>;

    static std::shared_ptr<LazyLoader> create(Work work) {
        return std::shared_ptr<LazyLoader>(new LazyLoader(std::move(work)));
    }

    // The loaded value, loading it first when no load runs or holds one.
    // Rethrows the load's error unchanged.
    T value() {
        if (m_loaded.load(std::memory_order_acquire))
            return m_loadedFuture.get();
        return valueFuture().get();
    }

    // The same without waiting: the shared load's future, its error included.
    std::shared_future<T> valueFuture() {
        // Once loaded, the value never changes: no trip to the queue.
        if (m_loaded.load(std::memory_order_acquire))
            return m_loadedFuture;
        std::shared_future<T> load;
        m_queue.sync([&] { load = startIfNeeded(); });
        return load;
    }

    // Makes sure the value is loaded, telling `progress` the current fraction
    // at once, every higher fraction the load reports, and 1.0 at the end of a
    // successful load (none after a failure).
    void run(Progress progress) {
        int64_t id = 0;
        m_queue.sync([&] {
            id = ++m_nextObserver;
            m_observers.emplace(id, progress);
            progress(m_fraction);
        });
        try {
            value();
        } catch (...) {
            m_queue.sync([&] { m_observers.erase(id); });
            throw;
        }
        m_queue.sync([&] {
            progress(1.0);
            m_observers.erase(id);
        });
    }

private:
    struct Load {
        std::shared_future<T> future;
    };

    explicit LazyLoader(Work work) : m_queue(QStringLiteral("fhc.lazy-loader")), m_work(std::move(work)) {}

    // On the queue.
    std::shared_future<T> startIfNeeded() {
        if (m_task)
            return m_task->future;
        m_fraction = 0;
        auto promise = std::make_shared<std::promise<T>>();
        auto load = std::make_shared<Load>(Load{promise->get_future().share()});
        m_task = load;
        std::thread([self = this->shared_from_this(), promise, load] {
            const std::weak_ptr<LazyLoader> weak = self;
            const Progress reportTo = [weak](double fraction) {
                if (const auto loader = weak.lock())
                    loader->m_queue.async([weak, fraction] {
                        if (const auto alive = weak.lock())
                            alive->report(fraction);
                    });
            };
            try {
                promise->set_value(self->m_work(reportTo));
                self->m_loadedFuture = load->future;
                self->m_loaded.store(true, std::memory_order_release);
            } catch (...) {
                // Forgotten before any waiter wakes, and only while it is still
                // the current load, so no late waiter can drop a newer one.
                self->m_queue.sync([&] {
                    if (self->m_task == load)
                        self->m_task.reset();
                });
                promise->set_exception(std::current_exception());
            }
        }).detach();
        return load->future;
    }

    // On the queue: only a fraction higher than any before reaches the watchers.
    void report(double fraction) {
        if (!(fraction > m_fraction))
            return;
        m_fraction = fraction;
        for (const auto& [id, observer] : m_observers)
            observer(fraction);
    }

    SerialQueue m_queue;
    Work m_work;
    std::shared_ptr<Load> m_task;
    std::map<int64_t, Progress> m_observers;
    int64_t m_nextObserver = 0;
    double m_fraction = 0;
    // Written once by the successful load, read only after m_loaded.
    std::shared_future<T> m_loadedFuture;
    std::atomic<bool> m_loaded{false};
};
