#include "SHA256.h"

#include <openssl/evp.h>

#include <stdexcept>

void SHA256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

SHA256::SHA256() : m_context(EVP_MD_CTX_new()) {
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available from libcrypto");
}

SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::update(QByteArrayView bytes) { update(bytes.data(), size_t(bytes.size())); }

void SHA256::update(const void* data, size_t length) {
    if (length == 0)
        return;
    if (EVP_DigestUpdate(m_context.get(), data, length) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

QByteArray SHA256::finalize() {
    QByteArray out(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1)
        throw std::runtime_error("SHA-256 finalisation failed");
    out.truncate(qsizetype(length));
    return out;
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
