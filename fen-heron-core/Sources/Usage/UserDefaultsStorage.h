#pragma once

#include "UsageStorage.h"

#include <memory>

// The process's user defaults (QSettings of the application), or a settings
// file of its own. Every call opens the store anew, so any thread may use it.
class UserDefaultsStorage : public UsageStorage {
public:
    UserDefaultsStorage() = default;
    explicit UserDefaultsStorage(QString filePath) : m_filePath(std::move(filePath)) {}

    std::optional<QString> get(const QString& key) override;
    void set(const QString& key, const QString& value) override;

private:
    QString m_filePath;  // empty: the process's own settings
};

namespace Usage {
std::shared_ptr<UsageStorage> defaultStorage();
}
