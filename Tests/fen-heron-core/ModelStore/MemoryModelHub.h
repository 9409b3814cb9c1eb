#pragma once

#include "FileSystem.h"
#include "ModelStoreError.h"
#include "ModelTransport.h"
#include "SHA256.h"

#include <QHash>
#include <QMutex>

#include <atomic>
#include <functional>

// A file system in memory whose whole-file read refuses model files, so the
// store must hash through digest(); only the manifest may be read whole.
class MemoryFileSystem : public FileSystem {
public:
    mutable QMutex mutex;
    mutable QHash<QString, QByteArray> files;
    mutable QSet<QString> folders;
    bool reportsSizes = true;

    bool exists(const QString& path) const override {
        QMutexLocker guard(&mutex);
        return files.contains(path) || folders.contains(path);
    }
    std::optional<int64_t> size(const QString& path) const override {
        QMutexLocker guard(&mutex);
        if (!reportsSizes || !files.contains(path))
            return std::nullopt;
        return files.value(path).size();
    }
    QByteArray read(const QString& path) const override {
        QMutexLocker guard(&mutex);
        if (!path.endsWith(QStringLiteral("/manifest")))
            throw ModelStoreError::io(QStringLiteral("whole read of a model file: ") + path);
        if (!files.contains(path))
            throw ModelStoreError::io(QStringLiteral("open(") + path + QStringLiteral(")"));
        return files.value(path);
    }
    void write(const QString& path, const QByteArray& bytes) const override {
        QMutexLocker guard(&mutex);
        files.insert(path, bytes);
    }
    void makeDirectory(const QString& path) const override {
        QMutexLocker guard(&mutex);
        folders.insert(path);
    }
    void move(const QString& source, const QString& destination) const override {
        QMutexLocker guard(&mutex);
        if (!files.contains(source))
            throw ModelStoreError::io(QStringLiteral("rename(") + source + QStringLiteral(")"));
        files.insert(destination, files.take(source));
    }
    void remove(const QString& path) const override {
        QMutexLocker guard(&mutex);
        files.remove(path);
    }
    QString defaultCacheRoot() const override { return QStringLiteral("/cache"); }
    QStringList listDirectory(const QString& path) const override {
        QMutexLocker guard(&mutex);
        QSet<QString> names;
        for (const QString& folder : folders)
            if (folder.startsWith(path + QLatin1Char('/')))
                names.insert(folder.mid(path.size() + 1).section(QLatin1Char('/'), 0, 0));
        return QStringList(names.begin(), names.end());
    }
    Digest digest(const QString& path) const override {
        QMutexLocker guard(&mutex);
        if (!files.contains(path))
            throw ModelStoreError::io(QStringLiteral("cannot open ") + path);
        const QByteArray bytes = files.value(path);
        return {bytes.size(), SHA256::hexDigest(bytes)};
    }
};

// A hub in memory: a listing, file bodies by URL, and a count of every call.
class MemoryTransport : public ModelTransport {
public:
    explicit MemoryTransport(const MemoryFileSystem& fs) : m_fs(fs) {}

    QList<RemoteEntry> listing;
    QHash<QString, QByteArray> bodies;  // by file URL
    std::optional<QStringList> tagList;
    std::function<void()> duringDownload;
    std::atomic<int> treeCalls{0};
    std::atomic<int> downloads{0};
    std::atomic<int> finishes{0};
    QMutex sizesMutex;
    QList<std::optional<int64_t>> sizes;  // what each download was told the listing gives

    QList<RemoteEntry> tree(const QString&) override {
        ++treeCalls;
        return listing;
    }
    QStringList tags(const QString& url) override {
        if (!tagList)
            throw ModelStoreError::io(QStringLiteral("refs ") + url + QStringLiteral(": HTTP 500"));
        return *tagList;
    }
    using ModelTransport::download;
    void download(const QString& url, const QString& destination, std::optional<int64_t> size, const ByteCallback& onBytes,
                  std::stop_token) override {
        ++downloads;
        {
            QMutexLocker guard(&sizesMutex);
            sizes.append(size);
        }
        if (duringDownload)
            duringDownload();
        if (!bodies.contains(url))
            throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": HTTP 404"));
        const QByteArray body = bodies.value(url);
        if (onBytes && body.size() > 1)
            onBytes(body.size() / 2);
        if (onBytes)
            onBytes(body.size());
        m_fs.write(destination, body);
    }
    void finishDownloads() override { ++finishes; }

private:
    const MemoryFileSystem& m_fs;
};
