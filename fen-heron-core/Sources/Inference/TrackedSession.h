#pragma once

#include "InferenceSession.h"
#include "LifecycleObserver.h"
#include "SDKInfo.h"
#include "SerialQueue.h"
#include "UsageClient.h"
#include "UsageStorage.h"

#include <chrono>
#include <memory>

// Runs a session unchanged and counts its runs per device for usage
// figures: one client per device (at most 512, oldest dropped), counts sent
// after a quiet period and when the application leaves the foreground. The
// counting happens on a serial queue; the wrapped session runs on the
// caller's thread with the caller's bound device.
class TrackedSession : public InferenceSession {
public:
    using ClientFactory = std::function<std::shared_ptr<UsageClient>(const QString& deviceId)>;
    static constexpr int maxDevices = 512;

    TrackedSession(std::shared_ptr<InferenceSession> wrapped, std::optional<QString> appId, SDKInfo sdk,
                   std::shared_ptr<UsageStorage> storage = nullptr, int64_t windowMs = 86'400'000,
                   std::chrono::milliseconds flushAfter = std::chrono::seconds(3), ClientFactory clientFactory = {});
    ~TrackedSession() override;

    using InferenceSession::run;
    QList<Tensor> run(const Inputs& inputs, const QStringList& outputs,
                      const std::optional<QString>& deviceId) override;
    std::optional<int64_t> inputWidth(const QString& name) const override { return m_wrapped->inputWidth(name); }

    void suspend();
    void debugForceFlush();

private:
    struct State;

    std::shared_ptr<InferenceSession> m_wrapped;
    std::shared_ptr<State> m_state;
};

// The session itself while usage counting is off or has nowhere to go,
// else a TrackedSession around it.
std::shared_ptr<InferenceSession> tracked(std::shared_ptr<InferenceSession> session, const SDKInfo& sdk);
