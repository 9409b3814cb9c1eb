#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

// Stops an engine's work when it runs past its limit, so a hung server does
// not stall every later call; also when `outer` asks it to stop, and when
// the process quits.
class TranscribeDeadline {
public:
    explicit TranscribeDeadline(std::chrono::milliseconds limit, std::stop_token outer = {});
    TranscribeDeadline(const TranscribeDeadline&) = delete;
    TranscribeDeadline& operator=(const TranscribeDeadline&) = delete;

    std::stop_token token() const { return m_source.get_token(); }
    // The limit passed, as opposed to a stop from outside.
    bool expired() const { return m_expired; }

private:
    std::stop_source m_source;
    std::atomic<bool> m_expired{false};
    std::jthread m_timer;
    std::optional<std::stop_callback<std::function<void()>>> m_outer;
    std::optional<std::stop_callback<std::function<void()>>> m_quit;
};
