#include "ModelDistribution.h"

#include "ModelStoreError.h"

std::optional<QStringList> ModelDistribution::currentFiles() const {
    if (const auto found = runtimeFiles.find(ModelRuntimes::current); found != runtimeFiles.end())
        return found->second;
    if (const auto found = files.find(ModelPlatforms::current()); found != files.end())
        return found->second;
    return std::nullopt;
}

ModelRuntime ModelDistribution::currentRuntime() const {
    return runtimeFiles.count(ModelRuntimes::current) ? ModelRuntimes::current : ModelRuntimes::platformDefault;
}

QStringList ModelDistribution::requiredFiles() const {
    const auto found = currentFiles();
    if (!found)
        throw ModelStoreError::unsupportedPlatform(ModelPlatforms::rawValue(ModelPlatforms::current()));
    return *found;
}

ModelSpec ModelDistribution::spec(const Folder& cacheDirectory) const {
    return ModelSpec{repo, revision, currentFiles().value_or(QStringList()), cacheDirectory};
}

ModelStore ModelDistribution::store(const Folder& cacheRoot) {
    return ModelStore::platformDefault(cacheRoot.value_or(QString()));
}

StoredModel ModelDistribution::load(const QString& folder) const {
    const StoredModel model = StoredModel::platformLocal(folder);
    model.requireFiles(requiredFiles());
    return model;
}

std::optional<StoredModel> ModelDistribution::userPlacedFiles(const Folder& cacheDirectory) const {
    if (!cacheDirectory)
        return std::nullopt;
    try {
        StoredModel model = load(*cacheDirectory);
        if (model.exists(QStringLiteral(".fhl-meta")))
            return std::nullopt;
        return model;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

StoredModel ModelDistribution::install(const Folder& cacheDirectory, const Folder& cacheRoot,
                                       const ModelStore::ProgressCallback& progress) const {
    requiredFiles();
    return store(cacheRoot).download(spec(cacheDirectory), progress);
}

StoredModel ModelDistribution::resolve(const Folder& cacheDirectory, const Folder& cacheRoot,
                                       const ModelStore::ProgressCallback& progress) const {
    if (auto placed = userPlacedFiles(cacheDirectory))
        return *placed;
    if (!hasFallback())
        return install(cacheDirectory, cacheRoot, progress);
    const ModelDistribution fallback = platformDefault();
    if (auto placed = fallback.userPlacedFiles(cacheDirectory))
        return *placed;
    try {
        if (currentFiles())
            return store(cacheRoot).download(spec(cacheDirectory), progress);
    } catch (const std::exception&) {
        // The platform's own files stand in.
    }
    return fallback.install(cacheDirectory, cacheRoot, progress);
}

bool ModelDistribution::isInstalled(const Folder& cacheDirectory, const Folder& cacheRoot) const {
    if (!currentFiles())
        return false;
    return store(cacheRoot).isDownloaded(spec(cacheDirectory));
}

bool ModelDistribution::isAvailable(const Folder& cacheDirectory, const Folder& cacheRoot) const {
    if (userPlacedFiles(cacheDirectory) || isInstalled(cacheDirectory, cacheRoot))
        return true;
    return hasFallback() && platformDefault().isAvailable(cacheDirectory, cacheRoot);
}

QStringList ModelDistribution::installedModels(const Folder& cacheRoot) const {
    return store(cacheRoot).downloadedModels(repo);
}

ModelDistribution ModelDistribution::resolving(const RevisionRequirement& requirement, const Folder& cacheRoot) const {
    ModelDistribution copy = *this;
    if (const auto exact = requirement.exactRevision())
        copy.revision = *exact;
    else
        copy.revision = store(cacheRoot).resolveRevision(requirement, repo);
    return copy;
}

QStringList ModelDistribution::downloadedRevisions(const RevisionRequirement& requirement,
                                                   const Folder& cacheRoot) const {
    QStringList kept;
    for (const QString& revision : store(cacheRoot).downloadedRevisions(repo))
        if (requirement.bestMatch({revision}))
            kept.append(revision);
    return kept;
}

ModelRuntime ModelDistribution::runtime(const StoredModel& model) const {
    if (hasFallback()) {
        if (const auto found = runtimeFiles.find(ModelRuntimes::current); found != runtimeFiles.end()) {
            try {
                model.requireFiles(found->second);
                return ModelRuntimes::current;
            } catch (const std::exception&) {
                return ModelRuntimes::platformDefault;
            }
        }
    }
    return currentRuntime();
}
