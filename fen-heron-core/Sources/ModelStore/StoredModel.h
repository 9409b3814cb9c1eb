#pragma once

#include "FileSystem.h"

#include <QStringList>

#include <memory>

// A model's folder as the rest of the package reads it; checks nothing
// about sizes or digests.
class StoredModel {
public:
    StoredModel(const QString& rootPath, std::shared_ptr<const FileSystem> fileSystem)
        : m_rootPath(rootPath), m_fileSystem(std::move(fileSystem)) {}

    // A folder the user placed by hand, read through the Qt file system.
    static StoredModel platformLocal(const QString& rootPath);

    QString rootPath() const { return m_rootPath; }
    const FileSystem& fileSystem() const { return *m_fileSystem; }
    std::shared_ptr<const FileSystem> sharedFileSystem() const { return m_fileSystem; }

    static QString join(const QString& root, const QString& name);
    QString path(const QString& name) const { return join(m_rootPath, name); }
    bool exists(const QString& name) const;
    QByteArray read(const QString& name) const;
    QString readString(const QString& name) const;
    // Fails at the first missing name; "dir/" names a folder.
    void requireFiles(const QStringList& names) const;

private:
    QString m_rootPath;
    std::shared_ptr<const FileSystem> m_fileSystem;
};
