#include "InMemoryStorage.h"

std::optional<QString> InMemoryStorage::get(const QString& key) {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void InMemoryStorage::set(const QString& key, const QString& value) { m_values.insert(key, value); }
