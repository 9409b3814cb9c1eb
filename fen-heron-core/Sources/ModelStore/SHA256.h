#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

// Streaming SHA-256 (FIPS 180-4) with no dependency beyond the standard
// library, so the store can verify files without a hashing library. Whole
// 64-byte blocks are hashed straight from the caller's bytes.
class SHA256 {
public:
    SHA256();

    void update(QByteArrayView bytes);
    void update(const void* data, size_t length);
    // Pads and completes the hash; the value is not fed again afterwards.
    QByteArray finalize();

    static QByteArray digest(QByteArrayView bytes);
    static QString hexDigest(QByteArrayView bytes);
    // Two lower-case hex characters per byte, high half first.
    static QString hex(QByteArrayView bytes);

private:
    void processBlock(const uint8_t* block);

    std::array<uint32_t, 8> m_h;
    std::array<uint8_t, 64> m_pending{};
    size_t m_pendingCount = 0;
    std::array<uint32_t, 64> m_w{};
    uint64_t m_totalBytes = 0;
};
