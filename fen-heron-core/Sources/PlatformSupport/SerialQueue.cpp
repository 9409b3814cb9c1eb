#include "SerialQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

struct SerialQueue::State {
    QString label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            while (!delayed.empty() && delayed.begin()->first <= now && !stopping) {
                tasks.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            if (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                try {
                    task();
                } catch (...) {
                    // A task's failure is its own business; the queue keeps serving.
                }
                task = nullptr;  // captured state goes before the lock is taken again
                lock.lock();
                continue;
            }
            if (stopping) return;
            if (delayed.empty()) {
                wake.wait(lock);
            } else {
                // A copy: the destructor may clear the map while this waits,
                // and the wait reads its deadline again on waking.
                const auto deadline = delayed.begin()->first;
                wake.wait_until(lock, deadline);
            }
        }
    }
};

SerialQueue::SerialQueue(QString label) : m_state(std::make_shared<State>()) {
    m_state->label = std::move(label);
    std::shared_ptr<State> state = m_state;
    m_state->thread = std::thread([state] { state->run(); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->delayed.clear();
    }
    m_state->wake.notify_all();
    if (std::this_thread::get_id() == m_state->thread.get_id()) {
        m_state->thread.detach();
    } else {
        m_state->thread.join();
    }
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
    }
    m_state->wake.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping) return;
        m_state->delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    m_state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    std::exception_ptr error;
    async([&] {
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneWake.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == m_state->thread.get_id(); }

QString SerialQueue::label() const { return m_state->label; }
