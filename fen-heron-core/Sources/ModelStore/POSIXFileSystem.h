#pragma once

#include "FileSystem.h"

// Plain POSIX calls under a cache root the caller always gives. Writes are
// not atomic and a folder is never removed.
class POSIXFileSystem : public FileSystem {
public:
    explicit POSIXFileSystem(const QString& cacheRoot) : m_cacheRoot(cacheRoot) {}

    QString cacheRoot() const { return m_cacheRoot; }

    bool exists(const QString& path) const override;
    std::optional<int64_t> size(const QString& path) const override;
    QByteArray read(const QString& path) const override;
    void write(const QString& path, const QByteArray& bytes) const override;
    void makeDirectory(const QString& path) const override;
    void move(const QString& source, const QString& destination) const override;
    void remove(const QString& path) const override;
    QString defaultCacheRoot() const override { return m_cacheRoot; }
    // Streams in 64 KiB steps: a model file is never held whole.
    Digest digest(const QString& path) const override;

private:
    QString m_cacheRoot;
};
