#include "AsrWarmUpRun.h"

bool AsrWarmUpRun::isLive() const {
    std::lock_guard lock(m_lock);
    return m_live;
}

AsrWarmUpRun::Outcome AsrWarmUpRun::outcome() const {
    std::lock_guard lock(m_lock);
    return m_storage;
}

void AsrWarmUpRun::record(qint64 ms, const QDateTime& at) {
    std::lock_guard lock(m_lock);
    const int count = m_storage.kind == Outcome::Kind::done ? m_storage.count + 1 : 1;
    m_storage = {Outcome::Kind::done, ms, at, count};
}

void AsrWarmUpRun::endLocked(std::unique_lock<std::mutex>& lock) {
    m_live = false;
    std::optional<std::stop_source> task = std::move(m_task);
    m_task.reset();
    lock.unlock();
    // Asked outside the lock: the loop's sleep wakes and ends.
    if (task) task->request_stop();
}

void AsrWarmUpRun::skip() {
    std::unique_lock lock(m_lock);
    if (m_storage.kind == Outcome::Kind::pending) m_storage.kind = Outcome::Kind::skipped;
    endLocked(lock);
}

void AsrWarmUpRun::stop() {
    std::unique_lock lock(m_lock);
    endLocked(lock);
}

void AsrWarmUpRun::attach(std::stop_source task) {
    std::unique_lock lock(m_lock);
    if (m_live) {
        m_task = std::move(task);
        return;
    }
    lock.unlock();
    task.request_stop();
}

std::optional<AsrWarmUpRun::Timings> AsrWarmUpRun::journalTimings(const QDateTime& realDecodeStartedAt) const {
    std::lock_guard lock(m_lock);
    if (m_storage.kind != Outcome::Kind::done) return std::nullopt;
    return Timings{m_storage.ms, m_storage.finishedAt.msecsTo(realDecodeStartedAt), m_storage.count};
}
