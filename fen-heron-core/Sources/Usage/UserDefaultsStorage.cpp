#include "UserDefaultsStorage.h"

#include <QSettings>

namespace {

std::unique_ptr<QSettings> openUsageSettings(const QString& filePath) {
    if (filePath.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

}  // namespace

std::optional<QString> UserDefaultsStorage::get(const QString& key) {
    const QVariant value = openUsageSettings(m_filePath)->value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void UserDefaultsStorage::set(const QString& key, const QString& value) {
    const auto settings = openUsageSettings(m_filePath);
    settings->setValue(key, value);
    settings->sync();
}

namespace Usage {
std::shared_ptr<UsageStorage> defaultStorage() { return std::make_shared<UserDefaultsStorage>(); }
}  // namespace Usage
