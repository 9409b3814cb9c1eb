#include "EchoCanceller.h"

#include "Pcm16.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

constexpr size_t kEchoWindowMax = 160000;
constexpr size_t kEchoScanStep = 16000;
constexpr size_t kEchoLagCount = 2 * EchoCanceller::maxLag + 1;
constexpr size_t kEchoLagChunk = 4096;  // samples of the reference per pass, kept in the first-level cache
constexpr float kEchoStep = 0.5f;
constexpr double kEchoRegularisation = 0.001;
constexpr double kEchoAdaptFloor = 0.0512;
constexpr size_t kEchoBlock = 1600;
constexpr size_t kEchoStage = 16000;

// Eight lanes: two SSE registers by default, one AVX register in the AVX2
// build of the hot loops. No FMA either way, so both builds round alike.
// The vectors never cross a call that is not inlined in this file, so the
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

// Dot product in float with four vector accumulators; callers keep n small
// enough (a few thousand) that float sums stay accurate.
__attribute__((target_clones("avx2", "default"))) float echoDot(const float* a, const float* b, size_t n) {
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

// a[i] += scale * b[i]
__attribute__((target_clones("avx2", "default"))) void echoAddScaled(float* a, const float* b, float scale, size_t n) {
    const EchoVec s{scale, scale, scale, scale, scale, scale, scale, scale};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) echoStore(a + i, echoLoad(a + i) + s * echoLoad(b + i));
    for (float* end = a + n; a + i != end; ++i) a[i] += scale * b[i];
}
#pragma GCC diagnostic pop

double echoSumOfSquares(const float* a, size_t n) {
    double total = 0;
    for (size_t from = 0; from < n; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, n - from);
        total += double(echoDot(a + from, a + from, count));
    }
    return total;
}

// Channels come as floats or as 16-bit samples (Pcm16); the arithmetic is
// float either way, on 16-bit samples widened a chunk at a time, so both
// give what the floats of the same samples give.
inline float echoValue(float sample) { return sample; }
inline float echoValue(int16_t sample) { return Pcm16::toFloat(sample); }

template <class Sample>
Sample echoSample(float value) {
    if constexpr (std::is_same_v<Sample, float>) return value;
    else return Pcm16::fromFloat(value);
}

// `n` samples from `p` as floats: the samples themselves when they are
// floats, else widened into `staged`.
template <class Sample>
const float* echoFloats(const Sample* p, size_t n, std::vector<float>& staged) {
    if constexpr (std::is_same_v<Sample, float>) {
        return p;
    } else {
        staged.resize(n);
        for (size_t i = 0; i < n; ++i) staged[i] = echoValue(p[i]);
        return staged.data();
    }
}

template <class Sample>
double echoEnergy(const Sample* a, size_t n) {
    if constexpr (std::is_same_v<Sample, float>) {
        return echoSumOfSquares(a, n);
    } else {
        std::vector<float> staged;
        double total = 0;
        for (size_t from = 0; from < n; from += kEchoLagChunk) {
            const size_t count = std::min(kEchoLagChunk, n - from);
            const float* chunk = echoFloats(a + from, count, staged);
            total += double(echoDot(chunk, chunk, count));
        }
        return total;
    }
}

template <class Sample>
std::optional<EchoCanceller::Bleed> echoBleed(const std::vector<Sample>& mic, const std::vector<Sample>& ref) {
    using EchoCanceller::maxLag;
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= kEchoLagCount) return std::nullopt;
    const size_t window = std::min(n - kEchoLagCount, kEchoWindowMax);
    if (window <= kEchoScanStep) return std::nullopt;

    size_t start = 0;
    double refEnergy = 0;
    bool found = false;
    for (size_t candidate = maxLag; candidate + window + maxLag <= n; candidate += kEchoScanStep) {
        const double energy = echoEnergy(ref.data() + candidate, window);
        if (!found || energy > refEnergy) {
            start = candidate;
            refEnergy = energy;
            found = true;
        }
    }
    if (!found || !(refEnergy > 0)) return std::nullopt;

    // C(k) for every lag, a chunk of the reference at a time so it stays in
    // cache while every lag passes over it; chunk sums are added in double.
    std::vector<double> correlation(kEchoLagCount, 0.0);
    const Sample* reference = ref.data() + start;
    const Sample* channel = mic.data() + start - maxLag;
    std::vector<float> stagedReference, stagedChannel;
    for (size_t from = 0; from < window; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, window - from);
        const float* r = echoFloats(reference + from, count, stagedReference);
        const float* c = echoFloats(channel + from, count + kEchoLagCount - 1, stagedChannel);
        for (size_t k = 0; k < kEchoLagCount; ++k) {
            correlation[k] += double(echoDot(c + k, r, count));
        }
    }
    size_t best = 0;
    for (size_t k = 1; k < kEchoLagCount; ++k) {
        if (std::fabs(correlation[k]) > std::fabs(correlation[best])) best = k;
    }
    const double channelEnergy = echoEnergy(channel + best, window);
    const double peak = std::fabs(correlation[best]);
    return EchoCanceller::Bleed{int(best) - maxLag, float(peak / (std::sqrt(refEnergy * channelEnergy) + 1e-9))};
}

template <class Sample>
std::vector<Sample> echoNlms(const std::vector<Sample>& mic, const std::vector<Sample>& ref, int lag, size_t n) {
    using EchoCanceller::taps;
    n = std::min(n, mic.size());
    std::vector<Sample> out(mic.begin(), mic.begin() + std::ptrdiff_t(n));
    std::vector<float> weights(taps, 0.0f);
    // The reference moved by `lag` (zero outside it), staged a block at a
    // time with the filter's history in front, never as a whole copy.
    std::vector<float> staged(kEchoStage + taps, 0.0f);
    const auto limit = (long long)std::min(ref.size(), n);
    double energy = 0;
    for (size_t block = 0; block < n; block += kEchoStage) {
        const size_t count = std::min(kEchoStage, n - block);
        for (size_t k = 0; k < count + taps; ++k) {
            const long long at = (long long)block + (long long)k - taps - lag;
            staged[k] = at >= 0 && at < limit && (long long)block + (long long)k - taps >= 0 ? echoValue(ref[size_t(at)]) : 0.0f;
        }
        for (size_t j = 0; j < count; ++j) {
            const size_t i = block + j;
            const float* now = staged.data() + taps + j;  // x[i]
            energy += double(*now) * double(*now);
            if (i >= size_t(taps)) energy -= double(now[-taps]) * double(now[-taps]);
            if (energy < 0) energy = 0;
            // Until 512 reference samples exist the filter has nothing to look at;
            // it neither filters nor adapts (reading before the first sample).
            if (i + 1 < size_t(taps)) continue;
            const float* window = now + 1 - taps;
            const float e = echoValue(mic[i]) - echoDot(weights.data(), window, taps);
            out[i] = echoSample<Sample>(e);
            if (energy > kEchoAdaptFloor) {
                echoAddScaled(weights.data(), window, float(kEchoStep * double(e) / (energy + kEchoRegularisation)), taps);
            }
        }
    }
    return out;
}

template <class Sample>
float echoErle(const std::vector<Sample>& mic, const std::vector<Sample>& cleaned, const std::vector<Sample>& ref, int lag,
               size_t n) {
    n = std::min({n, mic.size(), cleaned.size()});
    double in = 0;
    double out = 0;
    std::vector<float> staged(kEchoBlock);
    const auto limit = (long long)std::min(ref.size(), n);
    for (size_t from = 0; from + kEchoBlock <= n; from += kEchoBlock) {
        for (size_t k = 0; k < kEchoBlock; ++k) {
            const long long at = (long long)(from + k) - lag;
            staged[k] = at >= 0 && at < limit ? echoValue(ref[size_t(at)]) : 0.0f;
        }
        if (echoSumOfSquares(staged.data(), kEchoBlock) / double(kEchoBlock) <= 1e-4) continue;
        in += echoEnergy(mic.data() + from, kEchoBlock);
        out += echoEnergy(cleaned.data() + from, kEchoBlock);
    }
    if (in > 0 && out > 0) return float(10.0 * std::log10(in / out));
    return 0.0f;
}

template <class Sample>
std::optional<EchoCanceller::BasicResult<Sample>> echoProcess(const std::vector<Sample>& mic,
                                                              const std::vector<Sample>& ref, float minimumERLEdB) {
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= 80000) return std::nullopt;
    const auto audible = [](const std::vector<Sample>& samples) {
        return std::any_of(samples.begin(), samples.end(), [](Sample s) { return std::fabs(echoValue(s)) > 0.001f; });
    };
    if (!audible(mic) || !audible(ref)) return std::nullopt;
    const std::optional<EchoCanceller::Bleed> estimate = echoBleed(mic, ref);
    if (!estimate || !(estimate->corr >= EchoCanceller::echoFound)) return std::nullopt;

    std::vector<Sample> filtered = echoNlms(mic, ref, estimate->lag, n);
    EchoCanceller::BasicResult<Sample> result;
    result.lag = estimate->lag;
    result.corr = estimate->corr;
    result.erleDB = echoErle(mic, filtered, ref, estimate->lag, n);
    result.applied = result.erleDB >= minimumERLEdB;
    if (result.applied) {
        result.cleaned = std::move(filtered);
    } else {
        filtered = std::vector<Sample>();  // freed before the copy: a long call holds few channels at once
        result.cleaned = mic;
    }
    return result;
}

}  // namespace

namespace EchoCanceller {

std::optional<Bleed> bleed(const std::vector<float>& mic, const std::vector<float>& ref) { return echoBleed(mic, ref); }

std::optional<Bleed> bleed(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref) {
    return echoBleed(mic, ref);
}

std::vector<float> nlms(const std::vector<float>& mic, const std::vector<float>& x) {
    return nlmsShifted(mic, x, 0, std::min(mic.size(), x.size()));
}

std::vector<float> nlmsShifted(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    return echoNlms(mic, ref, lag, n);
}

float erleDB(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& x) {
    return erleShifted(mic, cleaned, x, 0, std::min({mic.size(), cleaned.size(), x.size()}));
}

float erleShifted(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& ref,
                  int lag, size_t n) {
    return echoErle(mic, cleaned, ref, lag, n);
}

std::optional<Result> process(const std::vector<float>& mic, const std::vector<float>& ref, float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

std::optional<BasicResult<int16_t>> process(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref,
                                            float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

bool systemCancellationAllowed(std::optional<int> micLeadLag) { return !micLeadLag || *micLeadLag >= 0; }

}  // namespace EchoCanceller
