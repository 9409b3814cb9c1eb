#pragma once

#include "ModelDistribution.h"
#include "OSFloor.h"
#include "SDKInfo.h"

#include <functional>
#include <map>

// One model the maker publishes under its own hub namespace, described by
// values; everything else (repository, distribution, usage identity,
// artifact) is derived from them.
struct ModelDeclaration {
    QString id;
    QString product;
    QString revision;
    QString sdkVersion;
    QString summary;
    std::map<ModelPlatform, QStringList> files;
    std::map<ModelRuntime, QStringList> runtimeFiles = {};
    OSFloor osFloor = OSFloor::packageFloor();
    std::function<QString(ModelPlatform)> artifactFor = {};

    QString repo() const { return QStringLiteral("fen-heron-labs/") + id; }
    ModelDistribution distribution() const { return {repo(), revision, files, runtimeFiles}; }
    SDKInfo sdkInfo() const { return SDKInfo{product, sdkVersion}; }
    QString artifact() const { return artifactFor ? artifactFor(ModelPlatforms::current()) : QString(); }
    bool supports(ModelPlatform platform) const { return files.count(platform) > 0; }

    StoredModel resolve(const ModelDistribution::Folder& directory, const ModelDistribution::Folder& cacheRoot,
                        const ModelStore::ProgressCallback& progress = {}) const {
        return distribution().resolve(directory, cacheRoot, progress);
    }
    bool isAvailable(const ModelDistribution::Folder& directory, const ModelDistribution::Folder& cacheRoot) const {
        return distribution().isAvailable(directory, cacheRoot);
    }
};
