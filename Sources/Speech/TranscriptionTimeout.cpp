#include "TranscriptionTimeout.h"

#include "LoopbackHttp.h"

#include <QString>

#include <cmath>
#include <condition_variable>
#include <map>
#include <unordered_map>

TranscriptionTimeout::TranscriptionTimeout()
    : QuilloryError(QStringLiteral("Transcription took too long and was cancelled. Try again \u2014 dictation is ready.")) {}

TranscriptionCancelled::TranscriptionCancelled() : QuilloryError(QStringLiteral("Transcription was cancelled.")) {}

struct TranscriptionTimers::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<std::chrono::steady_clock::time_point, Id>, std::function<void()>> queue;
    std::unordered_map<Id, std::chrono::steady_clock::time_point> deadlines;
    Id next = 1;
};

TranscriptionTimers& TranscriptionTimers::shared() {
    // One thread for the life of the process.
    static TranscriptionTimers* timers = new TranscriptionTimers();
    return *timers;
}

TranscriptionTimers::TranscriptionTimers() : m_state(std::make_shared<State>()) {
    std::thread([state = m_state] {
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->queue.empty()) {
                state->changed.wait(lock);
                continue;
            }
            const auto first = state->queue.begin();
            // A copy: a cancel may erase the entry while we wait.
            const std::chrono::steady_clock::time_point deadline = first->first.first;
            if (std::chrono::steady_clock::now() < deadline) {
                state->changed.wait_until(lock, deadline);
                continue;
            }
            std::function<void()> fire = std::move(first->second);
            state->deadlines.erase(first->first.second);
            state->queue.erase(first);
            lock.unlock();
            fire();
            lock.lock();
        }
    }).detach();
}

TranscriptionTimers::Id TranscriptionTimers::schedule(std::chrono::steady_clock::time_point at, std::function<void()> fire) {
    Id id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        id = m_state->next++;
        m_state->queue.emplace(std::make_pair(at, id), std::move(fire));
        m_state->deadlines.emplace(id, at);
    }
    m_state->changed.notify_one();
    return id;
}

bool TranscriptionTimers::cancel(Id id) {
    std::function<void()> dropped;  // destroyed outside the lock
    std::lock_guard lock(m_state->mutex);
    const auto found = m_state->deadlines.find(id);
    if (found == m_state->deadlines.end()) return false;
    const auto entry = m_state->queue.find({found->second, id});
    dropped = std::move(entry->second);
    m_state->queue.erase(entry);
    m_state->deadlines.erase(found);
    return true;
}

size_t TranscriptionTimers::pending() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->queue.size();
}

namespace TranscriptionTimeoutDetail {

std::chrono::steady_clock::duration clampedLimit(double seconds) {
    constexpr double week = 7 * 24 * 3600.0;
    if (!(seconds > 0)) return std::chrono::steady_clock::duration::zero();
    const double bounded = std::isfinite(seconds) ? std::min(seconds, week) : week;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TranscriptionCancelled&) {
        return true;
    } catch (const LoopbackHttp::Error& stopped) {
        return stopped.kind() == LoopbackHttp::Error::Kind::Stopped;
    } catch (...) {
        return false;
    }
}

}  // namespace TranscriptionTimeoutDetail
