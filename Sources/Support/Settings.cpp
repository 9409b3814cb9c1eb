#include "Settings.h"

#include <QMetaType>
#include <QSettings>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::unique_ptr<QSettings> open(const QString& path) {
    if (path.isEmpty()) {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("quillory"),
                                           QStringLiteral("com.quillory.app"));
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// QSettings' native format on Linux stores text; values written as Booleans
// or numbers come back as strings after a restart.
std::optional<bool> asBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true")) return true;
        if (text == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

}  // namespace

Settings Settings::standard() { return Settings(QString()); }
Settings Settings::atFile(const QString& path) { return Settings(path); }

QString Settings::filePath() const { return open(m_path)->fileName(); }

std::optional<QVariant> Settings::object(const QString& key) const {
    auto store = open(m_path);
    if (!store->contains(key)) return std::nullopt;
    return store->value(key);
}

std::optional<QString> Settings::string(const QString& key) const {
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
    return value->toString();
}

std::optional<QString> Settings::nonEmptyString(const QString& key) const {
    auto value = string(key);
    if (value && value->isEmpty()) return std::nullopt;
    return value;
}

std::optional<bool> Settings::optionalBoolean(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    return asBool(*value);
}

bool Settings::boolean(const QString& key, bool fallback) const {
    return optionalBoolean(key).value_or(fallback);
}

std::optional<qint64> Settings::integer(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    bool ok = false;
    const qint64 n = value->toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

std::optional<double> Settings::real(const QString& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    bool ok = false;
    const double n = value->toDouble(&ok);
    if (!ok) return std::nullopt;
    return n;
}

void Settings::set(const QString& key, const QVariant& value) const {
    {
        auto store = open(m_path);
        store->setValue(key, value);
        store->sync();
    }
    notifySettingsObservers(key);
}

void Settings::remove(const QString& key) const {
    {
        auto store = open(m_path);
        store->remove(key);
        store->sync();
    }
    notifySettingsObservers(key);
}

namespace {
struct SettingsObservers {
    std::mutex mutex;
    int next = 1;
    std::vector<std::pair<int, std::shared_ptr<const std::function<void(const QString&)>>>> list;
};
SettingsObservers& settingsObservers() {
    static SettingsObservers observers;
    return observers;
}
}  // namespace

void Settings::notifySettingsObservers(const QString& key) {
    std::vector<std::shared_ptr<const std::function<void(const QString&)>>> calls;
    {
        SettingsObservers& observers = settingsObservers();
        std::lock_guard lock(observers.mutex);
        for (const auto& entry : observers.list) calls.push_back(entry.second);
    }
    for (const auto& call : calls) (*call)(key);
}

int Settings::observe(std::function<void(const QString& key)> observer) {
    SettingsObservers& observers = settingsObservers();
    std::lock_guard lock(observers.mutex);
    const int id = observers.next++;
    observers.list.push_back({id, std::make_shared<const std::function<void(const QString&)>>(std::move(observer))});
    return id;
}

void Settings::stopObserving(int id) {
    SettingsObservers& observers = settingsObservers();
    std::lock_guard lock(observers.mutex);
    std::erase_if(observers.list, [id](const auto& entry) { return entry.first == id; });
}

bool Settings::contains(const QString& key) const { return open(m_path)->contains(key); }

QStringList Settings::keysUnder(const QString& group) const {
    auto store = open(m_path);
    store->beginGroup(group);
    QStringList keys;
    for (const QString& key : store->allKeys()) keys << group + QLatin1Char('/') + key;
    store->endGroup();
    keys.sort();
    return keys;
}

std::optional<QString> Settings::stringWithOverride(const QString& key, const QString& envName,
                                                    const Env& env) const {
    if (auto fromEnv = env.value(envName)) return fromEnv;
    return nonEmptyString(key);
}
