#pragma once

#include "UsageStorage.h"

#include <QHash>

// A store in memory, for hosts that keep nothing and for tests. No lock: the
// client's owner serialises the calls.
class InMemoryStorage : public UsageStorage {
public:
    explicit InMemoryStorage(QHash<QString, QString> values = {}) : m_values(std::move(values)) {}

    std::optional<QString> get(const QString& key) override;
    void set(const QString& key, const QString& value) override;

private:
    QHash<QString, QString> m_values;
};
