#include "EchoCanceller.h"

#include "Pcm16.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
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

// With a threshold, adaptation holds during double talk and each block
// where the reference is active and the channel has no voice of its own is
// marked in `referenceAlone`.
template <class Sample>
std::vector<Sample> echoFiltered(const std::vector<Sample>& mic, const std::vector<Sample>& ref, int lag, size_t n,
                                 std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    using EchoCanceller::taps;
    n = std::min(n, mic.size());
    std::vector<Sample> out(mic.begin(), mic.begin() + std::ptrdiff_t(n));
    if (referenceAlone) referenceAlone->assign((n + kTalkBlock - 1) / kTalkBlock, false);
    std::vector<float> weights(taps, 0.0f);
    // The reference moved by `lag` (zero outside it), staged a block at a
    // time with the filter's history in front, never as a whole copy.
    std::vector<float> staged(kEchoStage + taps, 0.0f);
    std::vector<float> stagedChannel;
    const auto limit = (long long)std::min(ref.size(), n);
    double energy = 0;
    int hold = 0;
    bool talk = false;
    for (size_t block = 0; block < n; block += kEchoStage) {
        const size_t count = std::min(kEchoStage, n - block);
        for (size_t k = 0; k < count + taps; ++k) {
            const long long at = (long long)block + (long long)k - taps - lag;
            staged[k] = at >= 0 && at < limit && (long long)block + (long long)k - taps >= 0 ? echoValue(ref[size_t(at)]) : 0.0f;
        }
        for (size_t j = 0; j < count; ++j) {
            const size_t i = block + j;
            if (talkThreshold && j % kTalkBlock == 0) {
                const size_t length = std::min(kTalkBlock, count - j);
                const float channelPeak = echoPeak(echoFloats(mic.data() + i, length, stagedChannel), length);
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
            const float e = echoValue(mic[i]) - echoDot(weights.data(), window, taps);
            out[i] = echoSample<Sample>(e);
            if (energy > kEchoAdaptFloor && !talk) {
                echoAddScaled(weights.data(), window, float(kEchoStep * double(e) / (energy + kEchoRegularisation)), taps);
            }
        }
    }
    return out;
}

// <mic, x> / <x, x> over the overlap of the channel and the moved reference.
template <class Sample>
float echoGain(const std::vector<Sample>& mic, const std::vector<Sample>& ref, int lag, size_t n) {
    const long long from = std::max(0LL, (long long)lag);
    const long long to = std::min((long long)std::min(n, mic.size()), (long long)ref.size() + lag);
    double cross = 0, power = 0;
    std::vector<float> stagedChannel, stagedReference;
    for (long long start = from; start < to; start += (long long)kEchoLagChunk) {
        const size_t count = size_t(std::min((long long)kEchoLagChunk, to - start));
        const float* x = echoFloats(ref.data() + (start - lag), count, stagedReference);
        cross += double(echoDot(echoFloats(mic.data() + start, count, stagedChannel), x, count));
        power += double(echoDot(x, x, count));
    }
    return power > 0 ? float(std::fabs(cross) / power) : 0.0f;
}

template <class Sample>
void echoSuppress(std::vector<Sample>& cleaned, const std::vector<bool>& referenceAlone) {
    float gain = 1.0f;
    for (size_t b = 0; b < referenceAlone.size(); ++b) {
        // Only inside a run of marked blocks: the owner's first and last
        // sounds around double talk are never ramped down.
        const bool lowered = referenceAlone[b] && b > 0 && referenceAlone[b - 1] && b + 1 < referenceAlone.size() &&
                             referenceAlone[b + 1];
        const float target = lowered ? kResidualGain : 1.0f;
        const size_t from = b * kTalkBlock, to = std::min(cleaned.size(), from + kTalkBlock);
        for (size_t i = from; i < to; ++i)
            cleaned[i] = echoSample<Sample>(echoValue(cleaned[i]) *
                                            (gain + (target - gain) * float(i - from + 1) / float(kTalkBlock)));
        gain = target;
    }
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

    std::vector<bool> referenceAlone;
    const float threshold = kTalkMargin * echoGain(mic, ref, estimate->lag, n);
    std::vector<Sample> cleaned = echoFiltered(mic, ref, estimate->lag, n, threshold, &referenceAlone);
    EchoCanceller::BasicResult<Sample> result;
    result.lag = estimate->lag;
    result.corr = estimate->corr;
    // Judged on the linear filter alone, over every block where the reference
    // is active, the channel's own voice included: the residual stage lowers
    // the energy by construction, and a channel whose own voice drowns the
    // echo gains nothing from cancelling even where that voice pauses.
    result.erleDB = echoErle(mic, cleaned, ref, estimate->lag, n);
    result.applied = result.erleDB >= minimumERLEdB;
    if (result.applied) {
        echoSuppress(cleaned, referenceAlone);
        result.cleaned = std::move(cleaned);
    } else {
        cleaned = std::vector<Sample>();  // freed before the copy: a long call holds few channels at once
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
    return echoFiltered(mic, ref, lag, n, std::nullopt, nullptr);
}

std::vector<float> filtered(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n,
                            std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    return echoFiltered(mic, ref, lag, n, talkThreshold, referenceAlone);
}

float echoPathGain(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    return echoGain(mic, ref, lag, n);
}

void suppressResidual(std::vector<float>& cleaned, const std::vector<bool>& referenceAlone) {
    echoSuppress(cleaned, referenceAlone);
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
