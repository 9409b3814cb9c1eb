#pragma once

#include "SerialQueue.h"

#include <QFuture>

#include <functional>
#include <vector>

namespace Usage {
// True when FHL_HTTP_DEBUG is set at all, even empty.
bool telemetryDebugEnabled();
}  // namespace Usage

// While FHL_HTTP_DEBUG is set, the sends still in flight and the hosts' flush
// hooks, so that a host can flush everything and wait for every answer (before
// it exits, say). One per process; its state lives on its own serial queue.
class TelemetryDebug {
public:
    static TelemetryDebug& shared();

    // Hooks stay registered and run on every flushAndWait().
    void registerFlushHook(std::function<void()> hook);
    void trackSend(QFuture<void> send);
    // Runs every hook in order, then waits for every send tracked so far.
    // Blocks; never call it from the network thread.
    void flushAndWait();

private:
    TelemetryDebug();

    SerialQueue m_queue;
    std::vector<std::function<void()>> m_flushHooks;
    std::vector<QFuture<void>> m_inflight;
};
