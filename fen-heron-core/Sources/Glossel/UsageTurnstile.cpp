#include "UsageTurnstile.h"

#include "UsageConfig.h"

UsageTurnstile::UsageTurnstile(std::shared_ptr<UsageClient> client, Scheduler scheduler)
    : m_queue(QStringLiteral("fhc.usage-turnstile")), m_client(std::move(client)), m_scheduler(std::move(scheduler)) {
    if (!m_scheduler) {
        m_scheduler = [queue = &m_queue](std::chrono::milliseconds delay, std::function<void()> task) {
            queue->asyncAfter(delay, std::move(task));
        };
    }
}

UsageTurnstile::~UsageTurnstile() = default;

std::shared_ptr<UsageTurnstile> UsageTurnstile::create(std::shared_ptr<UsageClient> client, Scheduler scheduler) {
    return std::shared_ptr<UsageTurnstile>(new UsageTurnstile(std::move(client), std::move(scheduler)));
}

void UsageTurnstile::record() {
    m_calls.fetch_add(1);
    // The plain load keeps a burst from writing the shared flag on every call.
    if (m_flushScheduled.load(std::memory_order_relaxed) || m_flushScheduled.exchange(true))
        return;
    m_scheduler(flushDelay, [weak = weak_from_this()] {
        if (const auto turnstile = weak.lock())
            turnstile->m_queue.sync([&] { turnstile->flushNow(); });
    });
}

// On the queue. The flag goes first: a call counted after the count is taken
// finds it clear and schedules the next flush, so none is stranded.
void UsageTurnstile::flushNow() {
    m_flushScheduled.store(false);
    m_client->recordCall(m_calls.exchange(0));
    m_client->flush(SendOptions{false});
}

std::shared_ptr<UsageTurnstile> makeTurnstile() {
    if (Usage::usageDisabled())
        return nullptr;
    auto client = Usage::makeClient(std::nullopt, std::nullopt, SDKInfo{Usage::defaultSDKName, Usage::defaultSDKVersion},
                                    std::nullopt, Usage::defaultPlatform, Usage::dayMs);
    if (!client)
        return nullptr;
    auto turnstile = UsageTurnstile::create(client);
    client->start();
    return turnstile;
}
