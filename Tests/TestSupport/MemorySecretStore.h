#pragma once

#include "SecretStore.h"

#include <QHash>
#include <QPair>
#include <mutex>
#include <optional>

// A secret store in memory, for tests of code that keeps secrets: the same
// interface as the desktop's Secret Service, and a switch that makes every
// request fail as a missing or locked store would.
class MemorySecretStore final : public SecretStore {
public:
    void write(const QString& service, const QString& account, const QByteArray& secret) override;
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    void remove(const QString& service, const QString& account) override;

    // Every request from now on throws Error(code, message); nothing undoes it.
    void failWith(int code, const QString& message);
    // How many secrets are stored under the service.
    int count(const QString& service) const;

private:
    void throwIfFailing() const;

    mutable std::mutex m_lock;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    std::optional<QPair<int, QString>> m_failure;
};
