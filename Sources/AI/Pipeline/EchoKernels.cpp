#include "EchoKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The vectors never leave this file's helpers, which are inlined, so GCC's
// note about their calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float EchoVec __attribute__((vector_size(32)));

inline EchoVec echoLoad(const float* p) {
    EchoVec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void echoStore(float* p, EchoVec v) { std::memcpy(p, &v, sizeof v); }

inline float echoSum(EchoVec v) { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); }
#pragma GCC diagnostic pop

}  // namespace

namespace EchoKernels {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target_clones("avx2", "default"))) float dot(const float* a, const float* b, size_t n) {
    EchoVec s0{}, s1{}, s2{}, s3{};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 += echoLoad(a + i) * echoLoad(b + i);
        s1 += echoLoad(a + i + 8) * echoLoad(b + i + 8);
        s2 += echoLoad(a + i + 16) * echoLoad(b + i + 16);
        s3 += echoLoad(a + i + 24) * echoLoad(b + i + 24);
    }
    float sum = echoSum((s0 + s1) + (s2 + s3));
    for (const float* end = a + n; a + i != end; ++i) sum += a[i] * b[i];
    return sum;
}

__attribute__((target_clones("avx2", "default"))) float peak(const float* a, size_t n) {
    float most = 0;
    for (size_t i = 0; i < n; ++i) most = std::max(most, std::fabs(a[i]));
    return most;
}

__attribute__((target_clones("avx2", "default"))) void addScaled(float* a, const float* b, float scale, size_t n) {
    const EchoVec s{scale, scale, scale, scale, scale, scale, scale, scale};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) echoStore(a + i, echoLoad(a + i) + s * echoLoad(b + i));
    for (float* end = a + n; a + i != end; ++i) a[i] += scale * b[i];
}
#pragma GCC diagnostic pop

double sumOfSquares(const float* a, size_t n) {
    double total = 0;
    for (size_t from = 0; from < n; from += chunk) {
        const size_t count = std::min(chunk, n - from);
        total += double(dot(a + from, a + from, count));
    }
    return total;
}

}  // namespace EchoKernels
