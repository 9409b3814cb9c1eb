#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The store's only way to the disk. Paths are "/"-separated strings.
class FileSystem {
public:
    struct Digest {
        int64_t size = 0;
        QString sha256;  // 64 lower-case hex characters

        bool operator==(const Digest&) const = default;
    };

    virtual ~FileSystem() = default;

    virtual bool exists(const QString& path) const = 0;
    virtual std::optional<int64_t> size(const QString& path) const = 0;
    virtual QByteArray read(const QString& path) const = 0;
    virtual void write(const QString& path, const QByteArray& bytes) const = 0;
    // Creates every missing parent; an existing folder is no failure.
    virtual void makeDirectory(const QString& path) const = 0;
    // Whatever is at the destination goes first (ignoring failures).
    virtual void move(const QString& source, const QString& destination) const = 0;
    // Never fails; a missing item is no failure.
    virtual void remove(const QString& path) const = 0;
    virtual QString defaultCacheRoot() const = 0;
    virtual QStringList listDirectory(const QString& path) const;
    virtual Digest digest(const QString& path) const;
};
