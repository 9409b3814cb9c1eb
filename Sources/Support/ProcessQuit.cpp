#include "ProcessQuit.h"

#include <mutex>

namespace {

struct ProcessQuitState {
    std::mutex mutex;
    std::stop_source source;
};

ProcessQuitState& processQuitState() {
    static ProcessQuitState state;
    return state;
}

std::stop_source currentSource() {
    ProcessQuitState& state = processQuitState();
    std::lock_guard lock(state.mutex);
    return state.source;
}

}  // namespace

// The stops it asks for run outside the lock: they may look at the quit.
void ProcessQuit::begin() { currentSource().request_stop(); }

void ProcessQuit::reset() {
    ProcessQuitState& state = processQuitState();
    std::lock_guard lock(state.mutex);
    state.source = std::stop_source();
}

bool ProcessQuit::begun() { return currentSource().stop_requested(); }

std::stop_token ProcessQuit::token() { return currentSource().get_token(); }

void ProcessQuit::throwIfBegun() {
    if (begun()) throw Quitting();
}

ProcessQuit::ProcessQuit(std::stop_token stop) {
    const auto request = [this] { m_source.request_stop(); };
    if (stop.stop_possible()) m_outer.emplace(std::move(stop), std::function<void()>(request));
    m_quit.emplace(token(), std::function<void()>(request));
}
