#pragma once

#include "ModelDistribution.h"

#include <QSet>

#include <mutex>

// Distributions whose runtime-specific files failed in this process, per
// folder; later loads go straight to the platform's own files.
class RuntimeFallbacks {
public:
    static RuntimeFallbacks& shared();

    static QString key(const ModelDistribution& distribution, const ModelDistribution::Folder& directory);
    bool failed(const ModelDistribution& distribution, const ModelDistribution::Folder& directory);
    void record(const ModelDistribution& distribution, const ModelDistribution::Folder& directory);

private:
    std::mutex m_lock;
    QSet<QString> m_keys;
};
