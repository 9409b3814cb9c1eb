#pragma once

#include "IngestTransport.h"
#include "UsageState.h"
#include "UsageStorage.h"

#include <QMap>

#include <functional>
#include <memory>

using UsageContext = QMap<QString, QString>;

// Everything a usage client works with; the operations make it testable with
// any clock, store or transport.
struct ClientDeps {
    QString deviceId;
    std::optional<QString> key;
    std::optional<QString> appId;  // a body carries `app` only when present
    SDKInfo sdk;
    QString platform;
    // When set, the count to report is whatever it answers, and the client
    // never touches the stored carry.
    std::function<int64_t()> callCount;
    // Asked for a load event's context when the host gives none.
    std::function<std::optional<UsageContext>()> context;
    int64_t windowMs = 0;        // quiet time after which start() reports a new load
    int64_t emitIntervalMs = 0;  // least time between count reports; 0 or less: no limit
    std::function<int64_t()> now;
    std::function<UsageState()> loadState;
    std::function<void(const UsageState&)> saveState;
    Usage::SendOperation send;  // returns without waiting for the network
};

// Counts a host's calls to one feature on one device and reports them as
// "load" events; counts that cannot go yet are carried in storage across
// launches. Not thread-safe: its owner serialises the calls.
class UsageClient {
public:
    explicit UsageClient(ClientDeps deps);

    void recordCall(int64_t count);
    // Queues a load when the host has been quiet for the window; sends nothing.
    void start();
    // Marks the host active, queues a load and flushes.
    void load(std::optional<UsageContext> context = std::nullopt);
    // Marks the host active and flushes as a beacon.
    void suspend();
    void flush(const SendOptions& options);

private:
    void markActive();
    void queue(std::optional<UsageContext> context);
    std::optional<UsageContext> currentContext() const;
    std::optional<int64_t> resolveCount(int64_t total) const;
    IngestBody makeBody(const QList<IngestEvent>& events) const;
    void saveCarry(const UsageState& read, int64_t carry);

    ClientDeps m_deps;
    int64_t m_sessionCalls = 0;
    std::optional<IngestEvent> m_pending;
    bool m_emitted = false;
    int64_t m_lastEmitAt = 0;
};

namespace Usage {

// The state's scope: the application identifier, or for an API key "key-"
// and the first 16 hex digits of its SHA-256, so the key itself is never
// written into a settings key.
QString stateScope(const std::optional<QString>& key, const QString& appId);

// A client with the system clock, the given (else the default) store and the
// HTTP transport to ingestEndpoint(). None when no endpoint is named: then
// nothing is read or stored, the device identifier included.
std::shared_ptr<UsageClient> makeClient(std::optional<QString> appId, std::optional<QString> key, SDKInfo sdk,
                                        std::optional<QString> deviceId, QString platform, int64_t windowMs,
                                        std::optional<int64_t> emitIntervalMs = std::nullopt,
                                        std::function<int64_t()> callCount = {},
                                        std::function<std::optional<UsageContext>()> context = {},
                                        std::shared_ptr<UsageStorage> storage = nullptr);

}  // namespace Usage
