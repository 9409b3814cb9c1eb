#include "UsageClient.h"

#include "UsageConfig.h"
#include "UserDefaultsStorage.h"

#include <QCryptographicHash>

UsageClient::UsageClient(ClientDeps deps) : m_deps(std::move(deps)) {}

void UsageClient::recordCall(int64_t count) {
    if (count > 0)
        m_sessionCalls += count;
}

void UsageClient::markActive() {
    const UsageState read = m_deps.loadState();
    m_deps.saveState(UsageState{m_deps.now(), read.carryCallCount});
}

void UsageClient::queue(std::optional<UsageContext> context) {
    IngestEvent event;
    event.name = QStringLiteral("load");
    event.deviceId = m_deps.deviceId;
    event.context = context ? std::move(context) : currentContext();
    m_pending = std::move(event);
    m_emitted = true;
}

std::optional<UsageContext> UsageClient::currentContext() const {
    if (!m_deps.context)
        return std::nullopt;
    return m_deps.context();
}

std::optional<int64_t> UsageClient::resolveCount(int64_t total) const {
    const int64_t value = m_deps.callCount ? m_deps.callCount() : total;
    if (value < 1)
        return std::nullopt;
    return value;
}

IngestBody UsageClient::makeBody(const QList<IngestEvent>& events) const {
    IngestBody body;
    body.platform = m_deps.platform;
    body.key = m_deps.key;
    if (m_deps.appId)
        body.app = AppInfo{*m_deps.appId};
    body.sdk = m_deps.sdk;
    body.sentAt = Usage::iso8601(m_deps.now());
    body.events = events;
    return body;
}

void UsageClient::saveCarry(const UsageState& read, int64_t carry) {
    m_deps.saveState(UsageState{read.lastActiveAt, carry});
}

void UsageClient::start() {
    const UsageState read = m_deps.loadState();
    if (m_deps.now() - read.lastActiveAt < m_deps.windowMs)
        return;
    m_deps.saveState(UsageState{m_deps.now(), read.carryCallCount});
    queue(std::nullopt);
}

void UsageClient::load(std::optional<UsageContext> context) {
    markActive();
    queue(std::move(context));
    flush(SendOptions{false});
}

void UsageClient::suspend() {
    markActive();
    flush(SendOptions{true});
}

void UsageClient::flush(const SendOptions& options) {
    const UsageState read = m_deps.loadState();
    const bool counting = !m_deps.callCount;  // the client owns the carry
    if (m_pending) {
        IngestEvent event = std::move(*m_pending);
        m_pending.reset();
        event.callCount = resolveCount(m_sessionCalls + read.carryCallCount);
        if (counting)
            saveCarry(read, 0);
        m_sessionCalls = 0;
        m_lastEmitAt = m_deps.now();
        m_deps.send(makeBody({event}), options);
        return;
    }
    if (!m_emitted) {
        // No load yet in this process: keep the calls for a later one.
        if (m_sessionCalls >= 1 && counting) {
            saveCarry(read, read.carryCallCount + m_sessionCalls);
            m_sessionCalls = 0;
        }
        return;
    }
    if (m_sessionCalls < 1 && read.carryCallCount < 1)
        return;
    if (!options.beacon && m_deps.emitIntervalMs > 0 && m_deps.now() - m_lastEmitAt < m_deps.emitIntervalMs) {
        if (counting && m_sessionCalls >= 1) {
            saveCarry(read, read.carryCallCount + m_sessionCalls);
            m_sessionCalls = 0;
        }
        return;
    }
    IngestEvent event;
    event.name = QStringLiteral("load");
    event.deviceId = m_deps.deviceId;
    event.callCount = resolveCount(m_sessionCalls + read.carryCallCount);
    event.context = currentContext();
    if (counting && read.carryCallCount != 0)
        saveCarry(read, 0);
    m_sessionCalls = 0;
    m_lastEmitAt = m_deps.now();
    m_deps.send(makeBody({event}), options);
}

namespace Usage {

QString stateScope(const std::optional<QString>& key, const QString& appId) {
    if (!key)
        return appId;
    const QByteArray digest = QCryptographicHash::hash(key->toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("key-") + QString::fromLatin1(digest.left(16));
}

std::shared_ptr<UsageClient> makeClient(std::optional<QString> appId, std::optional<QString> key, SDKInfo sdk,
                                        std::optional<QString> deviceId, QString platform, int64_t windowMs,
                                        std::optional<int64_t> emitIntervalMs, std::function<int64_t()> callCount,
                                        std::function<std::optional<UsageContext>()> context,
                                        std::shared_ptr<UsageStorage> storage) {
    const std::optional<QString> endpoint = ingestEndpoint();
    if (!endpoint)
        return nullptr;
    const QString app = appId ? *appId : hostProvidedAppId().value_or(defaultAppIdentifier());
    if (!key)
        key = hostProvidedApiKey();
    if (!storage)
        storage = defaultStorage();
    if (!deviceId)
        deviceId = hostProvidedDeviceId();
    const QString device = deviceId ? *deviceId : storage->persistentDeviceId();
    const int64_t interval = emitIntervalMs.value_or(platform == QLatin1String("server") ? hourMs : 0);
    const QString scope = stateScope(key, app);

    ClientDeps deps;
    deps.deviceId = device;
    deps.key = key;
    deps.appId = app;
    deps.sdk = std::move(sdk);
    deps.platform = std::move(platform);
    deps.callCount = std::move(callCount);
    deps.context = std::move(context);
    deps.windowMs = windowMs;
    deps.emitIntervalMs = interval;
    deps.now = [] { return systemNowMs(); };
    deps.loadState = [storage, scope, device] { return storage->loadState(scope, device); };
    deps.saveState = [storage, scope, device](const UsageState& state) { storage->saveState(state, scope, device); };
    deps.send = makeSend(*endpoint);
    return std::make_shared<UsageClient>(std::move(deps));
}

}  // namespace Usage
