#pragma once

#include "DownloadProgress.h"
#include "FileSystem.h"
#include "Manifest.h"
#include "ModelSpec.h"
#include "ModelTransport.h"
#include "RemoteEntry.h"
#include "RevisionRequirement.h"
#include "StoredModel.h"

#include <functional>
#include <memory>
#include <stop_token>

// Local copies of model repositories from the hub: lists a revision, fetches
// the requested files into a cache folder, checks each by size and SHA-256
// and records them in a manifest, so a complete folder is reused offline. A
// file the listing gives no SHA-256 for is refused before anything is fetched.
class ModelStore {
public:
    using ProgressCallback = std::function<void(const DownloadProgress&)>;

    ModelStore(std::shared_ptr<ModelTransport> transport, std::shared_ptr<const FileSystem> fileSystem,
               const QString& endpoint);
    // The Qt transport and file system; an empty root means the user's cache folder.
    ModelStore(const QString& cacheRoot, const QString& endpoint);

    static std::shared_ptr<ModelTransport> platformTransport();
    // The public model hub's origin (https://huggingface.co), or
    // FHL_MODEL_HUB_ENDPOINT when that is https or names this machine.
    static ModelStore platformDefault(const QString& cacheRoot = QString());
    static QString defaultEndpoint();

    QString endpoint() const { return m_endpoint; }
    const FileSystem& fileSystem() const { return *m_fs; }

    // Blocking. A stop ends the download, or the wait for another's at the
    // same location, with ModelStoreError::stopped.
    StoredModel download(const ModelSpec& spec, const ProgressCallback& progress = {}, std::stop_token stop = {}) const;
    bool isDownloaded(const ModelSpec& spec) const;
    QString resolveRevision(const RevisionRequirement& requirement, const QString& repo) const;
    QStringList downloadedRevisions(const QString& repo) const;
    QStringList downloadedModels(const QString& repo) const;
    QString location(const ModelSpec& spec) const;
    StoredModel storedModel(const ModelSpec& spec) const;

    static QString join(const QStringList& parts);
    static bool isSafeRelativePath(const QString& path);
    static bool isValid(const ModelSpec& spec);
    static QString parentDir(const QString& path);
    // The files a spec selects from a listing, in request then listing order.
    static QList<RemoteEntry> resolve(const QStringList& requested, const QList<RemoteEntry>& listing,
                                      const QString& repo);

    QString treeURL(const ModelSpec& spec) const;
    QString fileURL(const ModelSpec& spec, const QString& path) const;

private:
    StoredModel performDownload(const ModelSpec& spec, const ProgressCallback& progress, std::stop_token stop) const;
    QList<Manifest::Entry> fetchAll(const ModelSpec& spec, const QList<RemoteEntry>& entries,
                                    const ProgressCallback& progress, std::stop_token stop) const;
    QString fetch(const ModelSpec& spec, const RemoteEntry& entry, const std::function<void(int64_t)>& onBytes,
                  std::stop_token stop) const;
    QString modelsRoot(const QString& repo) const;

    std::shared_ptr<ModelTransport> m_transport;
    std::shared_ptr<const FileSystem> m_fs;
    QString m_endpoint;
};
