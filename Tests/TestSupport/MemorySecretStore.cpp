#include "MemorySecretStore.h"

void MemorySecretStore::throwIfFailing() const {
    if (m_failure) throw Error(m_failure->first, m_failure->second);
}

void MemorySecretStore::write(const QString& service, const QString& account, const QByteArray& secret) {
    std::lock_guard lock(m_lock);
    throwIfFailing();
    m_items.insert({service, account}, secret);
}

std::optional<QByteArray> MemorySecretStore::read(const QString& service, const QString& account) {
    std::lock_guard lock(m_lock);
    throwIfFailing();
    const auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd()) return std::nullopt;
    return *it;
}

void MemorySecretStore::remove(const QString& service, const QString& account) {
    std::lock_guard lock(m_lock);
    throwIfFailing();
    m_items.remove({service, account});
}

void MemorySecretStore::failWith(int code, const QString& message) {
    std::lock_guard lock(m_lock);
    m_failure = qMakePair(code, message);
}

int MemorySecretStore::count(const QString& service) const {
    std::lock_guard lock(m_lock);
    int n = 0;
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) n += it.key().first == service ? 1 : 0;
    return n;
}
