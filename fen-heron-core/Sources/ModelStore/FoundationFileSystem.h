#pragma once

#include "FileSystem.h"

// The file system the store's factories use: Qt's file API, atomic writes,
// and digests streamed in 1 MiB chunks so large models need little memory.
class FoundationFileSystem : public FileSystem {
public:
    // An empty root means none: the user's cache folder is used.
    explicit FoundationFileSystem(const QString& cacheRoot = QString());

    std::optional<QString> cacheRoot() const { return m_cacheRoot; }

    bool exists(const QString& path) const override;
    std::optional<int64_t> size(const QString& path) const override;
    QByteArray read(const QString& path) const override;
    void write(const QString& path, const QByteArray& bytes) const override;
    void makeDirectory(const QString& path) const override;
    void move(const QString& source, const QString& destination) const override;
    // A folder goes with its content; a symbolic link goes, never its target.
    void remove(const QString& path) const override;
    QString defaultCacheRoot() const override;
    QStringList listDirectory(const QString& path) const override;
    Digest digest(const QString& path) const override;

private:
    std::optional<QString> m_cacheRoot;
};
