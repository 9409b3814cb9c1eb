#pragma once

#include <QDateTime>

#include <mutex>
#include <optional>
#include <stop_token>

// One warm-up, from a press of the dictation key to its release: the length
// of its last finished cycle, when that cycle ended and how many cycles ran.
class AsrWarmUpRun {
public:
    struct Outcome {
        enum class Kind { pending, done, skipped };
        Kind kind = Kind::pending;
        qint64 ms = 0;          // done: the last cycle's length
        QDateTime finishedAt;   // done: when it ended
        int count = 0;          // done: cycles finished so far
        bool operator==(const Outcome&) const = default;
    };

    struct Timings {
        qint64 warmMs = 0;
        qint64 leadMs = 0;
        int count = 0;
        bool operator==(const Timings&) const = default;
    };

    AsrWarmUpRun() = default;

    bool isLive() const;
    Outcome outcome() const;
    // A cycle finished: done with one more cycle.
    void record(qint64 ms, const QDateTime& at);
    // No lane or no decode: pending becomes skipped, the run ends.
    void skip();
    // The key was released: the run ends, its outcome stays.
    void stop();
    // The loop's stop; asked at once when the run has already ended.
    void attach(std::stop_source task);
    // "warm_ms", "warm_lead_ms" (from the last cycle's end to the real
    // decode's start), "warm_count" once a cycle has finished.
    std::optional<Timings> journalTimings(const QDateTime& realDecodeStartedAt) const;

private:
    void endLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_lock;
    Outcome m_storage;
    bool m_live = true;
    std::optional<std::stop_source> m_task;
};
