#pragma once

#include "ModelTransport.h"

#include <chrono>

// The hub transport the store installs: listings through the shared HTTP
// client, each download on its own network manager and thread, streamed into
// a save file beside the destination that is committed only once the whole
// body is there. TLS errors are never ignored.
class FoundationTransport : public ModelTransport {
public:
    // A download fails when no data arrives for `idleLimit`.
    explicit FoundationTransport(std::chrono::milliseconds idleLimit = std::chrono::seconds(60))
        : m_idleLimit(idleLimit) {}

    QList<RemoteEntry> tree(const QString& url) override;
    QStringList tags(const QString& url) override;
    void download(const QString& url, const QString& destination, const ByteCallback& onBytes) override;

    // Progress is reported once per this many bytes, and at the stated end.
    static constexpr int64_t progressStep = 524288;

private:
    std::chrono::milliseconds m_idleLimit;
};
