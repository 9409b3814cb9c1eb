#pragma once

#include "VoicePrints.h"

#include <cmath>
#include <vector>

// A unit vector of `dims` whose print cosine (VoicePrints::cosine, the
// matcher's scale) with the first axis is the one given, turned towards `axis`.
inline std::vector<float> printAt(double cosine, int dims = 2, int axis = 1) {
    const double angle = std::acos(cosine) / VoicePrints::kAngleSpread;
    std::vector<float> v(size_t(dims), 0.0f);
    v[0] = float(std::cos(angle));
    v[size_t(axis)] = float(std::sin(angle));
    return v;
}
