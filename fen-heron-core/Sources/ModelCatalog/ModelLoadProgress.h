#pragma once

#include <algorithm>

enum class ModelLoadPhase { downloading, preparing };

// Progress of a model load: a phase and the fraction within it.
struct ModelLoadProgress {
    ModelLoadPhase phase = ModelLoadPhase::downloading;
    double fraction = 0;

    // The overall fraction runs through downloading (below 0.5), then preparing.
    static ModelLoadProgress decode(double overall) {
        if (overall < 0.5)
            return {ModelLoadPhase::downloading, std::min(2 * overall, 1.0)};
        return {ModelLoadPhase::preparing, std::min(2 * (overall - 0.5), 1.0)};
    }

    bool operator==(const ModelLoadProgress&) const = default;
};
