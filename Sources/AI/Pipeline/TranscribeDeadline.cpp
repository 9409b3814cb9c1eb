#include "TranscribeDeadline.h"

#include "ProcessQuit.h"

#include <condition_variable>
#include <mutex>

TranscribeDeadline::TranscribeDeadline(std::chrono::milliseconds limit, std::stop_token outer)
    : m_timer([this, limit](std::stop_token own) {
          std::mutex lock;
          std::condition_variable_any wake;
          std::unique_lock guard(lock);
          wake.wait_for(guard, own, limit, [] { return false; });
          if (own.stop_requested()) return;
          m_expired = true;
          m_source.request_stop();
      }) {
    if (outer.stop_possible()) m_outer.emplace(std::move(outer), std::function<void()>([this] { m_source.request_stop(); }));
    m_quit.emplace(ProcessQuit::token(), std::function<void()>([this] { m_source.request_stop(); }));
}
