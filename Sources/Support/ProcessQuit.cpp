#include "ProcessQuit.h"

namespace {

std::stop_source& processQuitSource() {
    static std::stop_source source;
    return source;
}

}  // namespace

void ProcessQuit::begin() { processQuitSource().request_stop(); }

bool ProcessQuit::begun() { return processQuitSource().stop_requested(); }

std::stop_token ProcessQuit::token() { return processQuitSource().get_token(); }

void ProcessQuit::throwIfBegun() {
    if (begun()) throw Quitting();
}

ProcessQuit::ProcessQuit(std::stop_token stop) {
    const auto request = [this] { m_source.request_stop(); };
    if (stop.stop_possible()) m_outer.emplace(std::move(stop), std::function<void()>(request));
    m_quit.emplace(token(), std::function<void()>(request));
}
