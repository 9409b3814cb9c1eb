#include "UserDefaultsStorage.h"

#include "MessageError.h"
#include "SavedFile.h"
#include "SettingsFileTime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QTemporaryDir>

#include <mutex>
#include <shared_mutex>

namespace {

std::unique_ptr<QSettings> openUsageSettings(const QString& filePath) {
    if (filePath.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

QMap<QString, QVariant> everyValue(const QSettings& settings) {
    QMap<QString, QVariant> values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

}  // namespace

std::optional<QString> UserDefaultsStorage::get(const QString& key) {
    std::unique_ptr<QSettings> store;
    {
        const std::shared_lock opening(SettingsFileTime::openLock());
        store = openUsageSettings(m_filePath);
    }
    const QVariant value = store->value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// QSettings writes through a buffer whose failed flush its commit does not
// see: on a full disk the file came out cut short and the write "succeeded".
// So QSettings writes the new store into a scratch file, that file must read
// back as every value it was given, and only then do its bytes replace the
// store, whole, under the lock file QSettings itself takes.
void UserDefaultsStorage::set(const QString& key, const QString& value) {
    const std::unique_lock inProcess(SettingsFileTime::openLock());
    const QString path = openUsageSettings(m_filePath)->fileName();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw MessageError(QStringLiteral("cannot create folder %1").arg(folder));
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(30000))
        throw MessageError(QStringLiteral("cannot write %1: it cannot be locked").arg(path));

    const std::optional<struct stat> before = SettingsFileTime::stateOf(path);
    QMap<QString, QVariant> values;
    {
        // Without an organisation name the process's own store reports an
        // access error it does not have; a file it cannot read or parse would
        // be lost to the rewrite.
        const auto store = openUsageSettings(m_filePath);
        const QFileInfo file(path);
        if (store->status() == QSettings::FormatError || (file.exists() && !file.isReadable()))
            throw MessageError(QStringLiteral("cannot write %1: it cannot be read as settings").arg(path));
        values = everyValue(*store);
    }
    values.insert(key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/')), value);

    const QTemporaryDir scratch;
    if (!scratch.isValid())
        throw MessageError(QStringLiteral("cannot write %1: %2").arg(path, scratch.errorString()));
    const QString draft = scratch.filePath(QStringLiteral("settings.conf"));
    {
        QSettings out(draft, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            out.setValue(it.key(), it.value());
        out.sync();
        if (out.status() != QSettings::NoError)
            throw MessageError(QStringLiteral("cannot write %1: the new settings could not be written").arg(path));
    }
    // Read back under another name: QSettings answers for a name it wrote
    // from what it meant to write, not from the file.
    const QString check = scratch.filePath(QStringLiteral("check.conf"));
    if (!QFile::rename(draft, check) || everyValue(QSettings(check, QSettings::IniFormat)) != values)
        throw MessageError(QStringLiteral("cannot write %1: the new settings could not be written").arg(path));
    QFile written(check);
    if (!written.open(QIODevice::ReadOnly))
        throw MessageError(QStringLiteral("cannot write %1: %2").arg(path, written.errorString()));
    const QByteArray bytes = written.readAll();
    if (written.error() != QFileDevice::NoError)
        throw MessageError(QStringLiteral("cannot write %1: %2").arg(path, written.errorString()));
    SavedFile::write(path, bytes);
    SettingsFileTime::markChanged(path, before);
}

namespace Usage {
std::shared_ptr<UsageStorage> defaultStorage() { return std::make_shared<UserDefaultsStorage>(); }
}  // namespace Usage
