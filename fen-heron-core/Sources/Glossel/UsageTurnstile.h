#pragma once

#include "SerialQueue.h"
#include "UsageClient.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

// Counts the identifier's detections for a usage client without slowing them:
// record() is an atomic increment, and the first call of a burst schedules one
// flush 3 seconds later. The flush runs on the turnstile's own queue; it holds
// the turnstile only weakly, so releasing the turnstile first sends nothing.
class UsageTurnstile : public std::enable_shared_from_this<UsageTurnstile> {
public:
    // Runs the task after the delay, on any thread. The default runs it on the
    // turnstile's queue; tests fire it by hand.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    static constexpr std::chrono::milliseconds flushDelay{3000};

    static std::shared_ptr<UsageTurnstile> create(std::shared_ptr<UsageClient> client, Scheduler scheduler = {});
    ~UsageTurnstile();
    UsageTurnstile(const UsageTurnstile&) = delete;
    UsageTurnstile& operator=(const UsageTurnstile&) = delete;

    // One call; any thread, never blocks.
    void record();

private:
    UsageTurnstile(std::shared_ptr<UsageClient> client, Scheduler scheduler);
    void flushNow();

    SerialQueue m_queue;
    std::shared_ptr<UsageClient> m_client;
    Scheduler m_scheduler;
    std::atomic<int64_t> m_calls{0};
    std::atomic<bool> m_flushScheduled{false};
};

// The identifier's turnstile, with its client started; none when usage
// counting is switched off or no ingest endpoint is named.
std::shared_ptr<UsageTurnstile> makeTurnstile();
