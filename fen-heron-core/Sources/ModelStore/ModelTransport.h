#pragma once

#include "RemoteEntry.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

// The store's only way to the model hub. Calls block the caller's thread;
// the byte callback may run on another thread while the caller waits and is
// never called after download() returns.
class ModelTransport {
public:
    using ByteCallback = std::function<void(int64_t)>;

    virtual ~ModelTransport() = default;

    virtual QList<RemoteEntry> tree(const QString& url) = 0;
    virtual QStringList tags(const QString& url);
    // On success the destination holds the whole body, replacing what was there.
    // `size`, when known, is the listing's: an answer that states another
    // length, or brings more bytes, fails (ModelStoreError::wrongLength). A
    // stop ends the download (ModelStoreError::stopped).
    virtual void download(const QString& url, const QString& destination, std::optional<int64_t> size,
                          const ByteCallback& onBytes, std::stop_token stop) = 0;
    void download(const QString& url, const QString& destination, const ByteCallback& onBytes) {
        download(url, destination, std::nullopt, onBytes, {});
    }
    // Called once after every batch of downloads, whatever its outcome.
    virtual void finishDownloads() {}
};
