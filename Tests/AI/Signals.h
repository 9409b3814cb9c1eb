#pragma once

#include <cstddef>
#include <random>
#include <vector>

// Small generated signals for the signal stages' tests.
namespace Signals {

// Gaussian noise of the given standard deviation, the same for a seed.
inline std::vector<float> noise(size_t n, float sd, unsigned seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal(0.0f, sd);
    std::vector<float> out(n);
    for (float& s : out) s = normal(engine);
    return out;
}

// `source` moved later by `delay` samples (earlier when negative), zeros
// where nothing arrives, `n` samples long.
inline std::vector<float> shifted(const std::vector<float>& source, long delay, size_t n, float gain = 1.0f) {
    std::vector<float> out(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const long from = long(i) - delay;
        if (from >= 0 && from < long(source.size())) out[i] = gain * source[size_t(from)];
    }
    return out;
}

inline std::vector<float> plus(std::vector<float> a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
    return a;
}

}  // namespace Signals
