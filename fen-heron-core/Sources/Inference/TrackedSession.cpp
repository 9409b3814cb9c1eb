#include "TrackedSession.h"

#include "InferenceCallGroup.h"
#include "InferenceContext.h"
#include "IngestTransport.h"
#include "UsageConfig.h"
#include "UserDefaultsStorage.h"

#include <QList>

#include <map>

namespace {

// One queue for every tracked session, never destroyed: a queued task may hold
// the last reference to a session's state, which must not own the queue.
SerialQueue& trackedQueue() {
    static SerialQueue* queue = new SerialQueue(QStringLiteral("fhc.tracked-sessions"));
    return *queue;
}

}  // namespace

// Everything the counting touches, owned jointly by the session and its
// queued tasks; only ever used on the tracked queue.
struct TrackedSession::State {
    std::shared_ptr<UsageStorage> storage;
    ClientFactory makeClient;
    std::chrono::milliseconds flushAfter;
    std::map<QString, std::shared_ptr<UsageClient>> clients;
    QList<QString> deviceOrder;
    std::optional<QString> cachedDefaultDevice;
    uint64_t flushGeneration = 0;
    bool started = false;
    std::unique_ptr<LifecycleObserver> lifecycle;

    QString device(const std::optional<QString>& given) {
        if (given)
            return *given;
        if (const auto host = Usage::hostProvidedDeviceId())
            return *host;
        if (!cachedDefaultDevice)
            cachedDefaultDevice = storage->persistentDeviceId();
        return *cachedDefaultDevice;
    }

    std::shared_ptr<UsageClient> clientFor(const QString& device) {
        if (const auto found = clients.find(device); found != clients.end())
            return found->second;
        auto client = makeClient(device);
        clients.emplace(device, client);
        deviceOrder.append(device);
        if (int(clients.size()) > maxDevices) {
            const QString oldest = deviceOrder.takeFirst();
            if (const auto found = clients.find(oldest); found != clients.end()) {
                found->second->flush(SendOptions{});
                clients.erase(found);
            }
        }
        return client;
    }

    void suspendAll() {
        if (!started)
            return;
        ++flushGeneration;
        for (const auto& [device, client] : clients)
            client->suspend();
    }
};

TrackedSession::TrackedSession(std::shared_ptr<InferenceSession> wrapped, std::optional<QString> appId, SDKInfo sdk,
                               std::shared_ptr<UsageStorage> storage, int64_t windowMs,
                               std::chrono::milliseconds flushAfter, ClientFactory clientFactory)
    : m_wrapped(std::move(wrapped)), m_state(std::make_shared<State>()) {
    m_state->storage = storage ? storage : Usage::defaultStorage();
    m_state->flushAfter = flushAfter;
    if (clientFactory) {
        m_state->makeClient = std::move(clientFactory);
    } else {
        const auto store = m_state->storage;
        m_state->makeClient = [appId, sdk, store, windowMs](const QString& device) {
            return Usage::makeClient(appId, std::nullopt, sdk, device, Usage::defaultPlatform, windowMs, std::nullopt,
                                     {}, {}, store);
        };
    }
}

TrackedSession::~TrackedSession() {
    const auto state = m_state;
    trackedQueue().sync([state] {
        state->suspendAll();
        state->lifecycle.reset();
    });
}

QList<Tensor> TrackedSession::run(const Inputs& inputs, const QStringList& outputs,
                                  const std::optional<QString>& deviceId) {
    const auto state = m_state;
    // Read here: the queue's thread has no binding of the caller's.
    const auto group = InferenceContext::callGroup();
    trackedQueue().sync([&] {
        if (!state->started) {
            state->started = true;
            const std::weak_ptr<State> weak = state;
            state->lifecycle = std::make_unique<LifecycleObserver>([weak] {
                if (const auto alive = weak.lock())
                    trackedQueue().async([weak] {
                        if (const auto s = weak.lock())
                            s->suspendAll();
                    });
            });
        }
        const auto client = state->clientFor(state->device(deviceId));
        // A client of no endpoint counts nothing.
        if (!client)
            return;
        client->start();
        if (!group || group->markCounted(client.get()))
            client->recordCall(1);
    });
    QList<Tensor> result = m_wrapped->run(inputs, outputs);
    trackedQueue().async([state] {
        const uint64_t generation = ++state->flushGeneration;
        const std::weak_ptr<State> weak = state;
        trackedQueue().asyncAfter(state->flushAfter, [weak, generation] {
            const auto alive = weak.lock();
            if (!alive || alive->flushGeneration != generation)
                return;
            for (const auto& [device, client] : alive->clients)
                client->flush(SendOptions{});
        });
    });
    return result;
}

void TrackedSession::suspend() {
    const auto state = m_state;
    trackedQueue().sync([state] { state->suspendAll(); });
}

void TrackedSession::debugForceFlush() {
    const auto state = m_state;
    trackedQueue().sync([state] {
        state->started = true;
        if (const auto client = state->clientFor(state->device(std::nullopt))) {
            client->recordCall(1);
            client->load();
        }
    });
}

std::shared_ptr<InferenceSession> tracked(std::shared_ptr<InferenceSession> session, const SDKInfo& sdk) {
    if (Usage::usageDisabled() || !Usage::ingestEndpoint())
        return session;
    return std::make_shared<TrackedSession>(std::move(session), std::nullopt, sdk);
}
