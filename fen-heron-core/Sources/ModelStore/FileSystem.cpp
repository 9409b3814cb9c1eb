#include "FileSystem.h"

#include "SHA256.h"

QStringList FileSystem::listDirectory(const QString&) const { return {}; }

FileSystem::Digest FileSystem::digest(const QString& path) const {
    const QByteArray bytes = read(path);
    return {bytes.size(), SHA256::hexDigest(bytes)};
}
