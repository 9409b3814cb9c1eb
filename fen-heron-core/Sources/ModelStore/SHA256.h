#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

// Streaming SHA-256 over OpenSSL's libcrypto, which uses the processor's
// SHA extensions where it has them: model files are gigabytes.
class SHA256 {
public:
    SHA256();
    ~SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;

    void update(QByteArrayView bytes);
    void update(const void* data, size_t length);
    // Pads and completes the hash; the value is not fed again afterwards.
    QByteArray finalize();

    static QByteArray digest(QByteArrayView bytes);
    static QString hexDigest(QByteArrayView bytes);
    // Two lower-case hex characters per byte, high half first.
    static QString hex(QByteArrayView bytes);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};
