#include "SHA256.h"

#include <cstring>

namespace {

constexpr std::array<uint32_t, 64> sha256RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t sha256Rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

SHA256::SHA256()
    : m_h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void SHA256::update(QByteArrayView bytes) { update(bytes.data(), size_t(bytes.size())); }

void SHA256::update(const void* data, size_t length) {
    if (length == 0)
        return;
    auto input = static_cast<const uint8_t*>(data);
    m_totalBytes += length;
    if (m_pendingCount > 0) {
        const size_t take = std::min(length, size_t(64) - m_pendingCount);
        std::memcpy(m_pending.data() + m_pendingCount, input, take);
        m_pendingCount += take;
        input += take;
        length -= take;
        if (m_pendingCount < 64)
            return;
        processBlock(m_pending.data());
        m_pendingCount = 0;
    }
    while (length >= 64) {
        processBlock(input);
        input += 64;
        length -= 64;
    }
    if (length > 0) {
        std::memcpy(m_pending.data(), input, length);
        m_pendingCount = length;
    }
}

QByteArray SHA256::finalize() {
    const uint64_t bitLength = m_totalBytes * 8;
    m_pending[m_pendingCount++] = 0x80;
    if (m_pendingCount > 56) {
        std::memset(m_pending.data() + m_pendingCount, 0, 64 - m_pendingCount);
        processBlock(m_pending.data());
        m_pendingCount = 0;
    }
    std::memset(m_pending.data() + m_pendingCount, 0, 56 - m_pendingCount);
    for (int i = 0; i < 8; ++i)
        m_pending[size_t(56 + i)] = uint8_t(bitLength >> (56 - 8 * i));
    processBlock(m_pending.data());
    m_pendingCount = 0;

    QByteArray out(32, Qt::Uninitialized);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = char(m_h[size_t(i)] >> 24);
        out[4 * i + 1] = char(m_h[size_t(i)] >> 16);
        out[4 * i + 2] = char(m_h[size_t(i)] >> 8);
        out[4 * i + 3] = char(m_h[size_t(i)]);
    }
    return out;
}

void SHA256::processBlock(const uint8_t* block) {
    auto& w = m_w;
    for (size_t i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    for (size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = sha256Rotr(w[i - 15], 7) ^ sha256Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = sha256Rotr(w[i - 2], 17) ^ sha256Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6], h = m_h[7];
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t S1 = sha256Rotr(e, 6) ^ sha256Rotr(e, 11) ^ sha256Rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = h + S1 + ch + sha256RoundConstants[i] + w[i];
        const uint32_t S0 = sha256Rotr(a, 2) ^ sha256Rotr(a, 13) ^ sha256Rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_h[0] += a;
    m_h[1] += b;
    m_h[2] += c;
    m_h[3] += d;
    m_h[4] += e;
    m_h[5] += f;
    m_h[6] += g;
    m_h[7] += h;
}

QByteArray SHA256::digest(QByteArrayView bytes) {
    SHA256 hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

QString SHA256::hexDigest(QByteArrayView bytes) { return hex(digest(bytes)); }

QString SHA256::hex(QByteArrayView bytes) {
    static constexpr char alphabet[] = "0123456789abcdef";
    QString out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto byte = uint8_t(c);
        out.append(QLatin1Char(alphabet[byte >> 4]));
        out.append(QLatin1Char(alphabet[byte & 0x0f]));
    }
    return out;
}
