#include "FoundationFileSystem.h"

#include "MessageError.h"
#include "ModelStoreError.h"
#include "SHA256.h"
#include "SavedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <vector>

FoundationFileSystem::FoundationFileSystem(const QString& cacheRoot) {
    if (!cacheRoot.isEmpty())
        m_cacheRoot = cacheRoot;
}

bool FoundationFileSystem::exists(const QString& path) const {
    // A dangling link still occupies the name.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

std::optional<int64_t> FoundationFileSystem::size(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    return info.size();
}

QByteArray FoundationFileSystem::read(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MessageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw MessageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return bytes;
}

void FoundationFileSystem::write(const QString& path, const QByteArray& bytes) const {
    SavedFile::write(path, bytes);
}

void FoundationFileSystem::makeDirectory(const QString& path) const {
    if (!QDir().mkpath(path))
        throw MessageError(QStringLiteral("cannot create folder %1").arg(path));
}

void FoundationFileSystem::move(const QString& source, const QString& destination) const {
    remove(destination);
    if (!QFile::exists(source) && !QFileInfo(source).isSymLink())
        throw MessageError(QStringLiteral("cannot move %1 to %2: no such file").arg(source, destination));
    if (!QDir().rename(source, destination))
        throw MessageError(QStringLiteral("cannot move %1 to %2").arg(source, destination));
}

void FoundationFileSystem::remove(const QString& path) const {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}

QString FoundationFileSystem::defaultCacheRoot() const {
    if (m_cacheRoot)
        return *m_cacheRoot;
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!caches.isEmpty())
        return caches;
    return QDir::homePath() + QStringLiteral("/.cache");
}

QStringList FoundationFileSystem::listDirectory(const QString& path) const {
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                QDir::Unsorted);
}

FileSystem::Digest FoundationFileSystem::digest(const QString& path) const {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw ModelStoreError::io(QStringLiteral("cannot open ") + path);
    constexpr qint64 chunk = 1 << 20;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    SHA256 hasher;
    int64_t count = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), chunk);
        if (got < 0)
            throw MessageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        if (got == 0)
            break;
        count += got;
        hasher.update(buffer.data(), size_t(got));
    }
    return {count, SHA256::hex(hasher.finalize())};
}
