#include "Settings.h"

#include "AtomicFile.h"
#include "Log.h"
#include "SettingsFileTime.h"
#include "SettingsIni.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMetaType>
#include <QSettings>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::unique_ptr<QSettings> openUnlocked(const QString& path) {
    if (path.isEmpty()) {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("quillory"),
                                           QStringLiteral("com.quillory.app"));
    }
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

std::unique_ptr<QSettings> open(const QString& path) {
    const std::shared_lock opening(SettingsFileTime::openLock());
    return openUnlocked(path);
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

// QSettings writes through a buffer whose failed flush its commit does not
// see: on a full disk the file came out cut short and the write "succeeded".
// Qt still reads the store; the whole new file goes out through AtomicFile,
// under the lock file QSettings itself takes, so a QSettings writer in another
// process neither overwrites nor is overwritten.
void rewrite(const QString& storePath, const QString& key, const std::optional<QVariant>& value) {
    const std::unique_lock inProcess(SettingsFileTime::openLock());
    const QString path = openUnlocked(storePath)->fileName();
    if (!AtomicFile::makeFolders(QFileInfo(path).absolutePath()))
        throw AtomicFile::WriteError(QStringLiteral("could not create the folder %1").arg(QFileInfo(path).absolutePath()));
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(30000)) throw AtomicFile::WriteError(QStringLiteral("could not write %1: it cannot be locked").arg(path));

    const std::optional<struct stat> before = SettingsFileTime::stateOf(path);
    QMap<QString, QVariant> values;
    {
        const auto store = openUnlocked(storePath);
        if (store->status() != QSettings::NoError)
            throw AtomicFile::WriteError(QStringLiteral("could not write %1: it cannot be read as settings").arg(path));
        for (const QString& stored : store->allKeys()) values.insert(stored, store->value(stored));
    }
    // The key as QSettings takes it; a removal takes the group under it too.
    const QString normal = key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
    if (value) {
        values.insert(normal, *value);
    } else {
        values.remove(normal);
        const QString group = normal + QLatin1Char('/');
        values.removeIf([&group](const auto& entry) { return entry.key().startsWith(group); });
    }
    AtomicFile::write(path, SettingsIni::serialised(values));
    SettingsFileTime::markChanged(path, before);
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

bool Settings::set(const QString& key, const QVariant& value) const {
    try {
        rewrite(m_path, key, value);
    } catch (const AtomicFile::WriteError& e) {
        Log::line(QStringLiteral("setting %1 not saved: %2").arg(key, QString::fromUtf8(e.what())));
        return false;
    }
    notifySettingsObservers(key);
    return true;
}

bool Settings::remove(const QString& key) const {
    try {
        rewrite(m_path, key, std::nullopt);
    } catch (const AtomicFile::WriteError& e) {
        Log::line(QStringLiteral("setting %1 not removed: %2").arg(key, QString::fromUtf8(e.what())));
        return false;
    }
    notifySettingsObservers(key);
    return true;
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
