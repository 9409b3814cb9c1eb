#pragma once

#include "LazyLoader.h"
#include "ModelDeclaration.h"
#include "ModelLoadProgress.h"
#include "RuntimeFallbacks.h"

#include <functional>
#include <memory>

// One expensive model object, loaded on first request (its files resolved,
// downloaded when needed, then built), shared by every caller. Progress runs
// through two phases: downloading, then preparing.
template <typename T>
class LoadedModel {
public:
    using Folder = ModelDistribution::Folder;
    using Build = std::function<T(const StoredModel&)>;
    using BuildWith = std::function<T(const StoredModel&, const ModelDistribution&)>;

    LoadedModel(const ModelDeclaration& declaration, const Folder& directory, const Folder& cacheRoot, Build build)
        : LoadedModel(declaration.distribution(), directory, cacheRoot, std::move(build)) {}

    LoadedModel(const ModelDistribution& distribution, const Folder& directory, const Folder& cacheRoot, Build build)
        : m_loader(LazyLoader<T>::create([=](const auto& progress) {
              return loadDistribution(distribution, directory, cacheRoot, progress,
                                      [build](const StoredModel& model, const ModelDistribution&) {
                                          return build(model);
                                      });
          })),
          m_availability([=] { return distribution.isAvailable(directory, cacheRoot); }) {}

    LoadedModel(std::function<ModelDistribution()> resolve, std::function<bool()> isAvailable, const Folder& directory,
                const Folder& cacheRoot, BuildWith build)
        : m_loader(LazyLoader<T>::create([=](const auto& progress) {
              return loadDistribution(resolve(), directory, cacheRoot, progress, build);
          })),
          m_availability(std::move(isAvailable)) {}

    explicit LoadedModel(std::function<T()> make)
        : m_loader(LazyLoader<T>::create([make](const auto&) { return make(); })), m_availability([] { return true; }) {}

    T value() { return m_loader->value(); }

    void load(const std::function<void(const ModelLoadProgress&)>& progress) {
        m_loader->run([progress](double overall) {
            if (progress)
                progress(ModelLoadProgress::decode(overall));
        });
    }

    // The downloading fraction, then 1.0 from the moment preparation begins.
    void download(const std::function<void(double)>& progress) {
        m_loader->run([progress](double overall) {
            const ModelLoadProgress decoded = ModelLoadProgress::decode(overall);
            if (progress)
                progress(decoded.phase == ModelLoadPhase::downloading ? decoded.fraction : 1.0);
        });
    }

    bool isDownloaded() const { return m_availability(); }

private:
    using Progress = typename LazyLoader<T>::Progress;

    static T loadDistribution(const ModelDistribution& distribution, const Folder& directory, const Folder& cacheRoot,
                              const Progress& progress, const BuildWith& build) {
        const auto resolveAndBuild = [&](const ModelDistribution& used) {
            const StoredModel model = used.resolve(directory, cacheRoot, [&](const DownloadProgress& p) {
                progress(0.5 * p.fraction());
            });
            progress(0.5);
            return build(model, used);
        };
        if (distribution.hasFallback()) {
            if (!RuntimeFallbacks::shared().failed(distribution, directory)) {
                try {
                    return resolveAndBuild(distribution);
                } catch (const std::exception&) {
                    RuntimeFallbacks::shared().record(distribution, directory);
                }
            }
            return resolveAndBuild(distribution.platformDefault());
        }
        return resolveAndBuild(distribution);
    }

    std::shared_ptr<LazyLoader<T>> m_loader;
    std::function<bool()> m_availability;
};
