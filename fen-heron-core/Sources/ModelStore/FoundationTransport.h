#pragma once

#include "ModelTransport.h"

#include <chrono>

// The hub transport the store installs: listings through the shared HTTP
// client, each download on its own network manager and thread, read through
// a bounded buffer and written to a save file beside the destination as it
// comes, which is committed only once the whole body is there. TLS errors
// are never ignored.
class FoundationTransport : public ModelTransport {
public:
    struct Limits {
        // No data for this long fails a download, and a listing (or for
        // `rateWindow` when that is shorter and a least rate is set: a
        // listing is too small to be judged by its rate).
        std::chrono::milliseconds idle{60'000};
        // Fewer bytes than this a second, over the last `rateWindow`, fail a
        // download: a hub that trickles is given up. 0: no least rate.
        int64_t minimumRate = 32'000;
        std::chrono::milliseconds rateWindow{120'000};
    };

    explicit FoundationTransport(Limits limits) : m_limits(limits) {}
    explicit FoundationTransport(std::chrono::milliseconds idleLimit = std::chrono::seconds(60))
        : FoundationTransport(Limits{idleLimit}) {}

    QList<RemoteEntry> tree(const QString& url) override;
    QStringList tags(const QString& url) override;
    using ModelTransport::download;
    void download(const QString& url, const QString& destination, std::optional<int64_t> size,
                  const ByteCallback& onBytes, std::stop_token stop) override;

    const Limits& limits() const { return m_limits; }
    // How long a listing may send nothing before it fails.
    std::chrono::milliseconds listingIdle() const;
    // What a download too slow for `limits` fails with: "less than 32 kB a
    // second came over 120 s".
    static QString rateShortfall(const Limits& limits);

    // Progress is reported once per this many bytes, and at the stated end.
    static constexpr int64_t progressStep = 524288;
    // What the network side may hold of a body before the file takes it.
    static constexpr int64_t readBufferBytes = 4 << 20;

private:
    Limits m_limits;
};
