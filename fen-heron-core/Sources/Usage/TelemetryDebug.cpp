#include "TelemetryDebug.h"

#include "Environment.h"

namespace Usage {
bool telemetryDebugEnabled() { return environmentVariable(QStringLiteral("FHL_HTTP_DEBUG")).has_value(); }
}  // namespace Usage

TelemetryDebug::TelemetryDebug() : m_queue(QStringLiteral("fhc.telemetry-debug")) {}

TelemetryDebug& TelemetryDebug::shared() {
    static TelemetryDebug instance;
    return instance;
}

void TelemetryDebug::registerFlushHook(std::function<void()> hook) {
    m_queue.async([this, hook = std::move(hook)] { m_flushHooks.push_back(hook); });
}

void TelemetryDebug::trackSend(QFuture<void> send) {
    m_queue.async([this, send = std::move(send)] { m_inflight.push_back(send); });
}

void TelemetryDebug::flushAndWait() {
    std::vector<std::function<void()>> hooks;
    m_queue.sync([&] { hooks = m_flushHooks; });
    for (const auto& hook : hooks)
        hook();
    // Taken behind every registration made so far, the hooks' sends included.
    std::vector<QFuture<void>> taken;
    m_queue.sync([&] { taken.swap(m_inflight); });
    for (QFuture<void>& send : taken)
        send.waitForFinished();
}
