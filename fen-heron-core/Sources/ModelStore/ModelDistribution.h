#pragma once

#include "ModelPlatform.h"
#include "ModelStore.h"

#include <map>

// One model on the hub described once: the repository, the revision and the
// files each platform or runtime needs. Files a user placed by hand in a
// folder the store does not manage win over the cache.
class ModelDistribution {
public:
    using Folder = std::optional<QString>;

    QString repo;
    QString revision;
    std::map<ModelPlatform, QStringList> files;
    std::map<ModelRuntime, QStringList> runtimeFiles;

    bool operator==(const ModelDistribution&) const = default;

    std::optional<QStringList> currentFiles() const;
    ModelRuntime currentRuntime() const;
    bool hasFallback() const { return currentRuntime() != ModelRuntimes::platformDefault; }
    ModelDistribution platformDefault() const { return {repo, revision, files, {}}; }

    StoredModel install(const Folder& cacheDirectory, const Folder& cacheRoot,
                        const ModelStore::ProgressCallback& progress = {}) const;
    StoredModel resolve(const Folder& cacheDirectory, const Folder& cacheRoot,
                        const ModelStore::ProgressCallback& progress = {}) const;
    StoredModel load(const QString& folder) const;
    bool isInstalled(const Folder& cacheDirectory, const Folder& cacheRoot) const;
    bool isAvailable(const Folder& cacheDirectory, const Folder& cacheRoot) const;
    QStringList installedModels(const Folder& cacheRoot) const;
    ModelDistribution resolving(const RevisionRequirement& requirement, const Folder& cacheRoot) const;
    QStringList downloadedRevisions(const RevisionRequirement& requirement, const Folder& cacheRoot) const;
    ModelRuntime runtime(const StoredModel& model) const;

    ModelSpec spec(const Folder& cacheDirectory) const;

private:
    QStringList requiredFiles() const;
    std::optional<StoredModel> userPlacedFiles(const Folder& cacheDirectory) const;
    static ModelStore store(const Folder& cacheRoot);
};
