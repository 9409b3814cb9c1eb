#pragma once

#include "SecretStore.h"

#include <QThread>
#include <chrono>
#include <functional>

class QObject;
namespace QKeychain {
class Job;
}

// Secrets in the desktop's Secret Service (gnome-keyring, KWallet's Secret
// Service, KeePassXC ...) through QtKeychain, never with a plain-text
// fallback. Every request runs on one thread of its own, one at a time, so
// it may be made from any thread; the caller waits for the answer, at most
// `limit` (a locked store may be waiting for the owner to unlock it).
class SecretServiceStore final : public SecretStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    // The store of the process, stopped when the application object goes.
    static SecretServiceStore& shared();

    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void remove(const QString& service, const QString& account) override;

private:
    struct Outcome {
        int error = 0;  // QKeychain::Error
        QString message;
        QByteArray data;
    };

    // Makes the job on the store's thread (parented to `owner`), starts it and
    // waits for its end or the time limit.
    Outcome run(const std::function<QKeychain::Job*(QObject* owner)>& make);

    std::chrono::milliseconds m_limit;
    QThread m_thread;
    QObject* m_context = nullptr;  // lives on m_thread; parent of the jobs
};
