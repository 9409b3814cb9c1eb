#include "RuntimeFallbacks.h"

RuntimeFallbacks& RuntimeFallbacks::shared() {
    static RuntimeFallbacks fallbacks;
    return fallbacks;
}

QString RuntimeFallbacks::key(const ModelDistribution& distribution, const ModelDistribution::Folder& directory) {
    return distribution.repo + QLatin1Char('@') + distribution.revision + QLatin1Char('@') +
           directory.value_or(QString());
}

bool RuntimeFallbacks::failed(const ModelDistribution& distribution, const ModelDistribution::Folder& directory) {
    std::lock_guard guard(m_lock);
    return m_keys.contains(key(distribution, directory));
}

void RuntimeFallbacks::record(const ModelDistribution& distribution, const ModelDistribution::Folder& directory) {
    std::lock_guard guard(m_lock);
    m_keys.insert(key(distribution, directory));
}
