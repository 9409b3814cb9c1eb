#pragma once

#include <cstddef>

// The echo canceller's arithmetic over runs of floats, on eight lanes: two
// SSE registers by default, one AVX register in the AVX2 build. No FMA
// either way, so both builds round alike.
namespace EchoKernels {

// Samples of one pass of the longer sums, kept in the first-level cache.
inline constexpr size_t chunk = 4096;

// Dot product in float with four vector accumulators; callers keep n small
// enough (a few thousand) that float sums stay accurate.
float dot(const float* a, const float* b, size_t n);
float peak(const float* a, size_t n);
// a[i] += scale * b[i]
void addScaled(float* a, const float* b, float scale, size_t n);
// The sum of squares of any length: float a chunk at a time, added in double.
double sumOfSquares(const float* a, size_t n);

}  // namespace EchoKernels
