#include "EchoCanceller.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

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
// Double talk (Geigel's detector): a block of 10 ms whose peak in the
// channel is above the threshold times the reference's peak over the
// filter's reach carries a voice of the channel's own. The filter holds its
// weights then and for 30 ms after, so that voice never pulls the weights
// away from the echo path. The threshold is 1.5 times the measured echo path
// gain: a peak 3.5 dB above the expected echo is not echo (measured in
// bench/echo_canceller_bench: 1.0 froze on the echo's own reverberation,
// 2.0 let the owner's quieter words through to the residual stage).
constexpr size_t kTalkBlock = 160;
constexpr int kTalkHoldBlocks = 3;
constexpr float kTalkMargin = 1.5f;
// What is left where the reference speaks alone is residual echo: lowered by
// 20 dB, ramped over each block so no step is heard.
constexpr float kResidualGain = 0.1f;
static_assert(kEchoStage % kTalkBlock == 0);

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

__attribute__((target_clones("avx2", "default"))) float echoPeak(const float* a, size_t n) {
    float peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(a[i]));
    return peak;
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

}  // namespace

namespace EchoCanceller {

std::optional<Bleed> bleed(const std::vector<float>& mic, const std::vector<float>& ref) {
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= kEchoLagCount) return std::nullopt;
    const size_t window = std::min(n - kEchoLagCount, kEchoWindowMax);
    if (window <= kEchoScanStep) return std::nullopt;

    size_t start = 0;
    double refEnergy = 0;
    bool found = false;
    for (size_t candidate = maxLag; candidate + window + maxLag <= n; candidate += kEchoScanStep) {
        const double energy = echoSumOfSquares(ref.data() + candidate, window);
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
    const float* reference = ref.data() + start;
    const float* channel = mic.data() + start - maxLag;
    for (size_t from = 0; from < window; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, window - from);
        for (size_t k = 0; k < kEchoLagCount; ++k) {
            correlation[k] += double(echoDot(channel + k + from, reference + from, count));
        }
    }
    size_t best = 0;
    for (size_t k = 1; k < kEchoLagCount; ++k) {
        if (std::fabs(correlation[k]) > std::fabs(correlation[best])) best = k;
    }
    const double channelEnergy = echoSumOfSquares(channel + best, window);
    const double peak = std::fabs(correlation[best]);
    return Bleed{int(best) - maxLag, float(peak / (std::sqrt(refEnergy * channelEnergy) + 1e-9))};
}

std::vector<float> nlms(const std::vector<float>& mic, const std::vector<float>& x) {
    return nlmsShifted(mic, x, 0, std::min(mic.size(), x.size()));
}

std::vector<float> nlmsShifted(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    return filtered(mic, ref, lag, n, std::nullopt, nullptr);
}

std::vector<float> filtered(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n,
                            std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    n = std::min(n, mic.size());
    std::vector<float> out(mic.begin(), mic.begin() + std::ptrdiff_t(n));
    if (referenceAlone) referenceAlone->assign((n + kTalkBlock - 1) / kTalkBlock, false);
    std::vector<float> weights(taps, 0.0f);
    // The reference moved by `lag` (zero outside it), staged a block at a
    // time with the filter's history in front, never as a whole copy.
    std::vector<float> staged(kEchoStage + taps, 0.0f);
    const auto limit = (long long)std::min(ref.size(), n);
    double energy = 0;
    int hold = 0;
    bool talk = false;
    for (size_t block = 0; block < n; block += kEchoStage) {
        const size_t count = std::min(kEchoStage, n - block);
        for (size_t k = 0; k < count + taps; ++k) {
            const long long at = (long long)block + (long long)k - taps - lag;
            staged[k] = at >= 0 && at < limit && (long long)block + (long long)k - taps >= 0 ? ref[size_t(at)] : 0.0f;
        }
        for (size_t j = 0; j < count; ++j) {
            const size_t i = block + j;
            if (talkThreshold && j % kTalkBlock == 0) {
                const size_t length = std::min(kTalkBlock, count - j);
                const float channelPeak = echoPeak(mic.data() + i, length);
                const float referencePeak = echoPeak(staged.data() + j + 1, taps - 1 + length);
                if (channelPeak > *talkThreshold * referencePeak) hold = kTalkHoldBlocks + 1;
                talk = hold > 0;
                if (hold > 0) --hold;
            }
            const float* now = staged.data() + taps + j;  // x[i]
            energy += double(*now) * double(*now);
            if (i >= size_t(taps)) energy -= double(now[-taps]) * double(now[-taps]);
            if (energy < 0) energy = 0;
            if (referenceAlone && j % kTalkBlock == 0) (*referenceAlone)[i / kTalkBlock] = !talk && energy > kEchoAdaptFloor;
            // Until 512 reference samples exist the filter has nothing to look at;
            // it neither filters nor adapts (reading before the first sample).
            if (i + 1 < size_t(taps)) continue;
            const float* window = now + 1 - taps;
            const float e = mic[i] - echoDot(weights.data(), window, taps);
            out[i] = e;
            if (energy > kEchoAdaptFloor && !talk) {
                echoAddScaled(weights.data(), window, float(kEchoStep * double(e) / (energy + kEchoRegularisation)), taps);
            }
        }
    }
    return out;
}

float echoPathGain(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    // <mic, x> / <x, x> over the overlap of the channel and the moved reference.
    const long long from = std::max(0LL, (long long)lag);
    const long long to = std::min((long long)std::min(n, mic.size()), (long long)ref.size() + lag);
    double cross = 0, power = 0;
    for (long long start = from; start < to; start += (long long)kEchoLagChunk) {
        const size_t count = size_t(std::min((long long)kEchoLagChunk, to - start));
        const float* x = ref.data() + (start - lag);
        cross += double(echoDot(mic.data() + start, x, count));
        power += double(echoDot(x, x, count));
    }
    return power > 0 ? float(std::fabs(cross) / power) : 0.0f;
}

void suppressResidual(std::vector<float>& cleaned, const std::vector<bool>& referenceAlone) {
    float gain = 1.0f;
    for (size_t b = 0; b < referenceAlone.size(); ++b) {
        // Only inside a run of marked blocks: the owner's first and last
        // sounds around double talk are never ramped down.
        const bool lowered = referenceAlone[b] && b > 0 && referenceAlone[b - 1] && b + 1 < referenceAlone.size() &&
                             referenceAlone[b + 1];
        const float target = lowered ? kResidualGain : 1.0f;
        const size_t from = b * kTalkBlock, to = std::min(cleaned.size(), from + kTalkBlock);
        for (size_t i = from; i < to; ++i) cleaned[i] *= gain + (target - gain) * float(i - from + 1) / float(kTalkBlock);
        gain = target;
    }
}

float erleDB(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& x) {
    return erleShifted(mic, cleaned, x, 0, std::min({mic.size(), cleaned.size(), x.size()}));
}

float erleShifted(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& ref,
                  int lag, size_t n) {
    n = std::min({n, mic.size(), cleaned.size()});
    double in = 0;
    double out = 0;
    std::vector<float> staged(kEchoBlock);
    const auto limit = (long long)std::min(ref.size(), n);
    for (size_t from = 0; from + kEchoBlock <= n; from += kEchoBlock) {
        for (size_t k = 0; k < kEchoBlock; ++k) {
            const long long at = (long long)(from + k) - lag;
            staged[k] = at >= 0 && at < limit ? ref[size_t(at)] : 0.0f;
        }
        if (echoSumOfSquares(staged.data(), kEchoBlock) / double(kEchoBlock) <= 1e-4) continue;
        in += echoSumOfSquares(mic.data() + from, kEchoBlock);
        out += echoSumOfSquares(cleaned.data() + from, kEchoBlock);
    }
    if (in > 0 && out > 0) return float(10.0 * std::log10(in / out));
    return 0.0f;
}

std::optional<Result> process(const std::vector<float>& mic, const std::vector<float>& ref, float minimumERLEdB) {
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= 80000) return std::nullopt;
    const auto audible = [](const std::vector<float>& samples) {
        return std::any_of(samples.begin(), samples.end(), [](float s) { return std::fabs(s) > 0.001f; });
    };
    if (!audible(mic) || !audible(ref)) return std::nullopt;
    const std::optional<Bleed> estimate = bleed(mic, ref);
    if (!estimate || !(estimate->corr >= echoFound)) return std::nullopt;

    std::vector<bool> referenceAlone;
    const float threshold = kTalkMargin * echoPathGain(mic, ref, estimate->lag, n);
    std::vector<float> cleaned = filtered(mic, ref, estimate->lag, n, threshold, &referenceAlone);
    Result result;
    result.lag = estimate->lag;
    result.corr = estimate->corr;
    // Judged on the linear filter alone, over every block where the reference
    // is active, the channel's own voice included: the residual stage lowers
    // the energy by construction, and a channel whose own voice drowns the
    // echo gains nothing from cancelling even where that voice pauses.
    result.erleDB = erleShifted(mic, cleaned, ref, estimate->lag, n);
    result.applied = result.erleDB >= minimumERLEdB;
    if (result.applied) {
        suppressResidual(cleaned, referenceAlone);
        result.cleaned = std::move(cleaned);
    } else {
        cleaned = {};  // before the copy: a long call holds few channels at once
        result.cleaned = mic;
    }
    return result;
}

bool systemCancellationAllowed(std::optional<int> micLeadLag) { return !micLeadLag || *micLeadLag >= 0; }

}  // namespace EchoCanceller
