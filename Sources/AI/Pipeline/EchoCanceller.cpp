#include "EchoCanceller.h"

#include "ChannelFile.h"
#include "Pcm16.h"
#include "RadixTwoTransform.h"

#include <algorithm>
#include <array>
#include <complex>
#include <iterator>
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
// The learnt echo path: the weights that removed the most echo over a
// quarter of a second of blocks where the reference spoke alone. From there
// the filter follows the path in smaller steps, so a voice the detector
// missed pulls it less far (0.1: measured in bench/echo_canceller_bench, 15
// dB more echo removed where double talk is frequent than at 0.5).
constexpr size_t kSettledBlocks = 25;
constexpr double kSettledStep = 0.1;
// With it, a block carries a voice of the channel's own when what is left
// has more than this share of the estimated echo's energy (-5 dB), above a
// floor of a mean power of 1e-6.
constexpr double kTalkShare = 0.3;
constexpr double kTalkShareMax = 4.0;
constexpr double kTalkLeftMargin = 4.0;
// The estimate's energy is followed as it dies away, 2 dB a block, so a
// room's reverberation after each word still counts as echo.
constexpr double kTalkDecay = 0.63;
constexpr double kTalkFloor = 1e-6 * double(kTalkBlock);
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

// Channels come as floats, as 16-bit samples (Pcm16) or as a ChannelFile;
// the arithmetic is float either way, on 16-bit samples widened a chunk at a
// time, so all give what the floats of the same samples give.
inline float echoValue(float sample) { return sample; }
inline float echoValue(int16_t sample) { return Pcm16::toFloat(sample); }

template <class Sample>
Sample echoSample(float value) {
    if constexpr (std::is_same_v<Sample, float>) return value;
    else return Pcm16::fromFloat(value);
}

// A channel in memory, read a range at a time: floats are handed out as they
// are, 16-bit samples widened into `staged`.
template <class Sample>
class EchoVector {
public:
    explicit EchoVector(const std::vector<Sample>& samples) : m_samples(samples) {}
    size_t size() const { return m_samples.size(); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        const Sample* p = m_samples.data() + from;
        if constexpr (std::is_same_v<Sample, float>) {
            return p;
        } else {
            staged.resize(n);
            for (size_t i = 0; i < n; ++i) staged[i] = echoValue(p[i]);
            return staged.data();
        }
    }

private:
    const std::vector<Sample>& m_samples;
};

// A channel on disk, read a range at a time.
class EchoFile {
public:
    explicit EchoFile(const ChannelFile& file) : m_file(file) {}
    size_t size() const { return m_file.size(); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        m_file.read(from, n, staged);
        return staged.data();
    }

private:
    const ChannelFile& m_file;
};

// The cleaned channel as it is made: in memory, appended and read back.
template <class Sample>
class EchoVectorOut {
public:
    std::vector<Sample> samples;
    void reserve(size_t n) { samples.reserve(n); }
    size_t size() const { return samples.size(); }
    void put(const float* p, size_t n) {
        for (size_t i = 0; i < n; ++i) samples.push_back(echoSample<Sample>(p[i]));
    }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        return EchoVector<Sample>(samples).floats(from, n, staged);
    }
    void store(size_t from, const float* p, size_t n) {
        for (size_t i = 0; i < n; ++i) samples[from + i] = echoSample<Sample>(p[i]);
    }
};

// The same on disk.
class EchoFileOut {
public:
    ChannelFile file;
    void reserve(size_t) {}
    size_t size() const { return file.size(); }
    void put(const float* p, size_t n) { file.append(std::span<const float>(p, n)); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        file.read(from, n, staged);
        return staged.data();
    }
    void store(size_t from, const float* p, size_t n) {
        m_narrow.resize(n);
        std::transform(p, p + n, m_narrow.begin(), Pcm16::fromFloat);
        file.overwrite(from, m_narrow);
    }

private:
    std::vector<int16_t> m_narrow;
};

template <class Channel>
double echoEnergy(const Channel& channel, size_t first, size_t n) {
    std::vector<float> staged;
    double total = 0;
    for (size_t from = 0; from < n; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, n - from);
        const float* chunk = channel.floats(first + from, count, staged);
        total += double(echoDot(chunk, chunk, count));
    }
    return total;
}

// `count` samples of the reference from `first` on (which may lie before its
// start) into `out`, zero outside [0, limit).
template <class Channel>
void echoShifted(const Channel& ref, long long first, size_t count, long long limit, std::vector<float>& out,
                 std::vector<float>& staged) {
    out.assign(count, 0.0f);
    const long long from = std::max(first, 0LL);
    const long long to = std::min(first + (long long)count, limit);
    if (from >= to) return;
    const float* p = ref.floats(size_t(from), size_t(to - from), staged);
    std::copy(p, p + (to - from), out.begin() + std::ptrdiff_t(from - first));
}

template <class Channel>
bool echoAudible(const Channel& channel) {
    std::vector<float> staged;
    for (size_t from = 0; from < channel.size(); from += kEchoStage) {
        const size_t count = std::min(kEchoStage, channel.size() - from);
        const float* p = channel.floats(from, count, staged);
        if (std::any_of(p, p + count, [](float x) { return std::fabs(x) > 0.001f; })) return true;
    }
    return false;
}

// The bleed and the window of the reference it was measured on.
struct EchoBleedWindow {
    EchoCanceller::Bleed bleed;
    size_t start = 0;
    size_t length = 0;
};

template <class Mic, class Ref>
std::optional<EchoBleedWindow> echoBleedWindow(const Mic& mic, const Ref& ref, size_t windowMax = kEchoWindowMax) {
    using EchoCanceller::maxLag;
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= kEchoLagCount) return std::nullopt;
    const size_t window = std::min(n - kEchoLagCount, windowMax);
    if (window <= kEchoScanStep) return std::nullopt;

    size_t start = 0;
    double refEnergy = 0;
    bool found = false;
    for (size_t candidate = maxLag; candidate + window + maxLag <= n; candidate += kEchoScanStep) {
        const double energy = echoEnergy(ref, candidate, window);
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
    const size_t channelStart = start - maxLag;
    std::vector<float> stagedReference, stagedChannel;
    for (size_t from = 0; from < window; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, window - from);
        const float* r = ref.floats(start + from, count, stagedReference);
        const float* c = mic.floats(channelStart + from, count + kEchoLagCount - 1, stagedChannel);
        for (size_t k = 0; k < kEchoLagCount; ++k) {
            correlation[k] += double(echoDot(c + k, r, count));
        }
    }
    size_t best = 0;
    for (size_t k = 1; k < kEchoLagCount; ++k) {
        if (std::fabs(correlation[k]) > std::fabs(correlation[best])) best = k;
    }
    const double channelEnergy = echoEnergy(mic, channelStart + best, window);
    const double peak = std::fabs(correlation[best]);
    return EchoBleedWindow{
        EchoCanceller::Bleed{int(best) - maxLag, float(peak / (std::sqrt(refEnergy * channelEnergy) + 1e-9))}, start, window};
}

template <class Mic, class Ref>
std::optional<EchoCanceller::Bleed> echoBleed(const Mic& mic, const Ref& ref) {
    const auto found = echoBleedWindow(mic, ref);
    if (!found) return std::nullopt;
    return found->bleed;
}

// The lag of the reference inside the channel over the call. Two clocks
// drift apart by tens of parts per million and more (a headset beside the
// laptop's speakers), so the lag slides: it is measured again on windows
// of two seconds across the call, each searched near where the last ones
// point, and followed between them. Flat (one whole lag) when it never
// moves by half a sample.
struct EchoTrack {
    int lag = 0;
    std::vector<double> at;  // channel samples of the measured points, increasing
    std::vector<double> lags;
    double before = 0, after = 0;  // the slide before the first point and after the last

    bool flat() const { return at.empty(); }
    // The lag at channel sample i: between the points on the straight line
    // through its neighbours, before the first and after the last as it slid there.
    double lagAt(double i, size_t& hint) const {
        if (flat()) return lag;
        if (i <= at.front()) return lags.front() + before * (i - at.front());
        if (i >= at.back()) return lags.back() + after * (i - at.back());
        if (hint >= at.size() - 1 || at[hint] > i) hint = 0;
        while (hint + 1 < at.size() - 1 && at[hint + 1] <= i) ++hint;
        const double share = (i - at[hint]) / (at[hint + 1] - at[hint]);
        return lags[hint] + share * (lags[hint + 1] - lags[hint]);
    }
};

EchoTrack echoFlatTrack(int lag) { return EchoTrack{lag, {}, {}, 0, 0}; }

constexpr size_t kTrackWindow = 32000;
constexpr size_t kTrackHop = 32000;
constexpr int kTrackSearch = 96;  // samples either way of where the track points: 3,000 ppm between windows
// A window counts when its reference is heard (a mean power of 1e-5) and
// its peak is at least this share of the whole call's.
constexpr double kTrackPower = 1e-5;
constexpr float kTrackShare = 0.4f;
// What the clocks can drift apart: far more than any device does.
constexpr double kTrackMaxSlope = 0.005;
constexpr double kTrackReach = 30 * 16000.0;
constexpr int kFilterLead = 48;
constexpr double kTrackOutlier = 8.0;

// Windowed-sinc interpolation between samples: 16 taps, the fraction in
// steps of 1/256 of a sample, each phase summing to one. Phase 0 is the
// sample itself.
constexpr int kSincTaps = 16;
constexpr int kSincPhases = 256;

const std::vector<float>& echoSincTable() {
    static const std::vector<float> table = [] {
        constexpr double pi = 3.14159265358979323846;
        std::vector<float> t(size_t(kSincPhases + 1) * kSincTaps);
        for (int p = 0; p <= kSincPhases; ++p) {
            const double fraction = double(p) / kSincPhases;
            double sum = 0;
            std::vector<double> h(kSincTaps);
            for (int m = 0; m < kSincTaps; ++m) {
                const double x = double(m - kSincTaps / 2 + 1) - fraction;  // taps -7 .. +8
                const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
                const double w = std::fabs(x) >= kSincTaps / 2.0
                                     ? 0.0
                                     : 0.42 + 0.5 * std::cos(pi * x / (kSincTaps / 2.0)) + 0.08 * std::cos(2 * pi * x / (kSincTaps / 2.0));
                h[size_t(m)] = sinc * w;
                sum += h[size_t(m)];
            }
            for (int m = 0; m < kSincTaps; ++m) t[size_t(p * kSincTaps + m)] = float(h[size_t(m)] / sum);
        }
        return t;
    }();
    return table;
}

// `count` samples of the reference as the channel hears it from channel
// sample `first` on (which may lie before its start): ref[i - lag(i)], zero
// outside [0, limit).
template <class Ref>
void echoAligned(const Ref& ref, const EchoTrack& track, long long first, size_t count, long long limit,
                 std::vector<float>& out, std::vector<float>& staged, std::vector<float>& span) {
    if (track.flat()) return echoShifted(ref, first - track.lag, count, limit, out, staged);
    out.assign(count, 0.0f);
    if (count == 0) return;
    size_t hint = 0;
    const double startAt = double(first) - track.lagAt(double(first), hint);
    const double endAt = double(first + (long long)count - 1) - track.lagAt(double(first + (long long)count - 1), hint);
    const long long from = (long long)std::floor(std::min(startAt, endAt)) - kSincTaps;
    const long long to = (long long)std::ceil(std::max(startAt, endAt)) + kSincTaps + 1;
    echoShifted(ref, from, size_t(to - from), limit, span, staged);
    const std::vector<float>& table = echoSincTable();
    hint = 0;
    for (size_t j = 0; j < count; ++j) {
        const double i = double(first + (long long)j);
        const double at = i - track.lagAt(i, hint);
        const double whole = std::floor(at);
        const int phase = int(std::lround((at - whole) * kSincPhases));
        const float* h = table.data() + size_t(phase) * kSincTaps;
        const float* x = span.data() + ((long long)whole - from - kSincTaps / 2 + 1);
        float sum = 0;
        for (int m = 0; m < kSincTaps; ++m) sum += h[m] * x[m];
        out[j] = sum;
    }
}

// Where in [0, n) the energy of `x` lies, on average.
double echoCentre(const float* x, size_t n) {
    double weighted = 0, total = 0;
    for (size_t i = 0; i < n; ++i) {
        const double power = double(x[i]) * x[i];
        weighted += power * double(i), total += power;
    }
    return total > 0 ? weighted / total : double(n) / 2;
}

// The correlation of the channel's window [start, start + window) with the
// reference moved along `guide`, a few milliseconds either way: where the
// window's sound lies and the lag of the peak there, to a fraction of a
// sample, or nothing when the window does not show the echo.
template <class Mic, class Ref>
std::optional<std::pair<double, double>> echoTrackPoint(const Mic& mic, const Ref& ref, size_t start, const EchoTrack& guide,
                                                       float least, std::vector<float>& stagedChannel,
                                                       std::vector<float>& stagedReference, std::vector<float>& span,
                                                       std::vector<float>& stagedSpan, size_t window = kTrackWindow) {
    const size_t width = window + 2 * size_t(kTrackSearch);
    echoAligned(ref, guide, (long long)start - kTrackSearch, width, (long long)ref.size(), span, stagedReference, stagedSpan);
    const double referencePower = echoSumOfSquares(span.data() + kTrackSearch, window) / double(window);
    if (!(referencePower > kTrackPower)) return std::nullopt;
    const float* channel = mic.floats(start, window, stagedChannel);
    const double channelEnergy = echoSumOfSquares(channel, window);
    if (!(channelEnergy > 0)) return std::nullopt;
    // C(d) = sum of channel[p] * ref[start + p - guide - d], d in [-R, R].
    std::vector<double> c(2 * size_t(kTrackSearch) + 1);
    for (int d = -kTrackSearch; d <= kTrackSearch; ++d) {
        double sum = 0;
        for (size_t from = 0; from < window; from += kEchoLagChunk) {
            const size_t count = std::min(kEchoLagChunk, window - from);
            sum += double(echoDot(channel + from, span.data() + kTrackSearch - d + from, count));
        }
        c[size_t(d + kTrackSearch)] = sum;
    }
    size_t best = 0;
    for (size_t k = 1; k < c.size(); ++k)
        if (std::fabs(c[k]) > std::fabs(c[best])) best = k;
    if (best == 0 || best + 1 == c.size()) return std::nullopt;  // at the edge: not found here
    const double moved = echoEnergy(EchoVector<float>(span), kTrackSearch - (long long)(best) + kTrackSearch, window);
    const float corr = float(std::fabs(c[best]) / (std::sqrt(channelEnergy * moved) + 1e-9));
    if (!(corr >= least)) return std::nullopt;
    // The peak between samples, from the parabola through it and its neighbours.
    const double a = std::fabs(c[best - 1]), b = std::fabs(c[best]), e = std::fabs(c[best + 1]);
    const double bend = a - 2 * b + e;
    const double part = bend < 0 ? std::clamp(0.5 * (a - e) / bend, -0.5, 0.5) : 0.0;
    // A sliding lag is measured where the reference's sound is, not at the
    // window's middle: at 1,000 ppm a word at one end would move it by eight samples.
    const float* heard = span.data() + 2 * kTrackSearch - (long long)best;
    const double at = double(start) + echoCentre(heard, window);
    size_t hint = 0;
    return std::pair<double, double>{at, guide.lagAt(at, hint) + double(best) - kTrackSearch + part};
}

template <class Mic, class Ref>
EchoTrack echoTrack(const Mic& mic, const Ref& ref, const EchoBleedWindow& found, size_t n) {
    EchoTrack track = echoFlatTrack(found.bleed.lag);
    if (n < 2 * kTrackWindow) return track;
    const float least = std::max(0.1f, kTrackShare * found.bleed.corr);
    std::vector<float> stagedChannel, stagedReference, span, stagedSpan;
    // From the bleed's window, where the lag is known, forwards and then backwards.
    std::vector<float> whole;
    echoShifted(ref, (long long)found.start, found.length, (long long)ref.size(), whole, stagedReference);
    const double seed = double(found.start) + echoCentre(whole.data(), whole.size()) + found.bleed.lag;
    std::vector<std::pair<double, double>> points;
    for (const int direction : {1, -1}) {
        double lastAt = seed, lastLag = found.bleed.lag, slope = 0;
        std::vector<std::pair<double, double>> seen{{seed, double(found.bleed.lag)}};
        for (long long start = (long long)seed - (long long)kTrackWindow / 2 + direction * (long long)kTrackHop;
             start >= 0 && size_t(start) + kTrackWindow <= n; start += direction * (long long)kTrackHop) {
            const double centre = double(start) + kTrackWindow / 2.0;
            const auto predicted = (long long)std::llround(lastLag + slope * (centre - lastAt));
            const auto point = echoTrackPoint(mic, ref, size_t(start) + kTrackWindow / 4, echoFlatTrack(int(predicted)),
                                              least, stagedChannel, stagedReference, span, stagedSpan, kTrackWindow / 2);
            if (!point) continue;
            seen.push_back(*point);
            points.push_back(*point);
            lastAt = point->first, lastLag = point->second;
            // The slope over the last half minute of points, once they span ten seconds.
            size_t from = seen.size() - 1;
            while (from > 0 && std::fabs(seen[from - 1].first - point->first) <= 30 * 16000.0) --from;
            if (std::fabs(seen[from].first - point->first) >= 10 * 16000.0)
                slope = std::clamp((point->second - seen[from].second) / (point->first - seen[from].first),
                                   -kTrackMaxSlope, kTrackMaxSlope);
        }
    }
    points.push_back({seed, double(found.bleed.lag)});
    std::sort(points.begin(), points.end());
    if (points.size() < 3) return track;
    // A lag that slides by more than a sample over a window smears the
    // peak, and a voice's pitch then puts a neighbouring peak, a pitch
    // period away, above it. Measured again against the reference moved
    // along the call's slide (the median slope between neighbouring points,
    // through their median offset), every window's peak is sharp again.
    {
        std::vector<double> slides, offsets;
        for (size_t j = 1; j < points.size(); ++j)
            if (points[j].first - points[j - 1].first > 1.0)
                slides.push_back((points[j].second - points[j - 1].second) / (points[j].first - points[j - 1].first));
        const auto median = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        const double slide = slides.empty() ? 0.0 : std::clamp(median(slides), -kTrackMaxSlope, kTrackMaxSlope);
        if (std::fabs(slide) * double(kTrackWindow) > 1.0) {
            for (const auto& [at, lag] : points) offsets.push_back(lag - slide * at);
            EchoTrack guide = echoFlatTrack(found.bleed.lag);
            guide.at = {0.0, double(n)};
            guide.lags = {median(offsets), median(offsets) + slide * double(n)};
            guide.before = guide.after = slide;
            std::vector<std::pair<double, double>> again;
            for (size_t start = 0; start + kTrackWindow <= n; start += kTrackHop)
                if (const auto point = echoTrackPoint(mic, ref, start, guide, least, stagedChannel, stagedReference, span,
                                                      stagedSpan))
                    again.push_back(*point);
            if (again.size() >= 3) points = std::move(again);
        }
    }
    // A point far from where its neighbours put it, at the call's median
    // slope, is a chance peak: dropped.
    std::vector<double> slopes;
    for (size_t j = 1; j < points.size(); ++j)
        if (points[j].first > points[j - 1].first)
            slopes.push_back((points[j].second - points[j - 1].second) / (points[j].first - points[j - 1].first));
    double slope = 0;
    if (!slopes.empty()) {
        std::nth_element(slopes.begin(), slopes.begin() + std::ptrdiff_t(slopes.size() / 2), slopes.end());
        slope = slopes[slopes.size() / 2];
    }
    std::vector<std::pair<double, double>> kept;
    for (size_t i = 0; i < points.size(); ++i) {
        std::vector<double> expected;
        for (size_t j = i >= 2 ? i - 2 : 0; j < std::min(points.size(), i + 3); ++j)
            if (j != i) expected.push_back(points[j].second + slope * (points[i].first - points[j].first));
        if (expected.empty()) continue;
        std::nth_element(expected.begin(), expected.begin() + std::ptrdiff_t(expected.size() / 2), expected.end());
        if (std::fabs(points[i].second - expected[expected.size() / 2]) <= kTrackOutlier) kept.push_back(points[i]);
    }
    if (kept.size() < 3) return track;
    // Each point from the straight line through the points of the minute
    // around it (at least five): one window's peak wanders by a sample or
    // more, which would shake the filter's target, while clocks drift apart
    // at a steady rate; a line keeps that slide true to the ends.
    const auto line = [&](size_t i) {
        size_t from = i, to = i + 1;
        while (from > 0 && kept[i].first - kept[from - 1].first <= kTrackReach) --from;
        while (to < kept.size() && kept[to].first - kept[i].first <= kTrackReach) ++to;
        while (to - from < 5 && (from > 0 || to < kept.size())) {
            if (from > 0) --from;
            if (to - from < 5 && to < kept.size()) ++to;
        }
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t j = from; j < to; ++j) {
            const double x = (kept[j].first - kept[i].first) / 16000.0, y = kept[j].second;
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const double count = double(to - from), spread = count * sxx - sx * sx;
        const double slope = spread > 0 ? (count * sxy - sx * sy) / spread : 0.0;
        return std::pair<double, double>{(sy - slope * sx) / count, slope / 16000.0};
    };
    std::vector<double> smooth(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) smooth[i] = line(i).first;
    if (std::all_of(smooth.begin(), smooth.end(), [&](double l) { return std::fabs(l - found.bleed.lag) <= 0.5; }))
        return track;
    for (size_t i = 0; i < kept.size(); ++i) {
        track.at.push_back(kept[i].first);
        track.lags.push_back(smooth[i]);
    }
    track.before = std::clamp(line(0).second, -kTrackMaxSlope, kTrackMaxSlope);
    track.after = std::clamp(line(kept.size() - 1).second, -kTrackMaxSlope, kTrackMaxSlope);
    return track;
}

// The channel's energy before and after the filter over the blocks where the
// reference speaks alone.
struct EchoAloneEnergy {
    double in = 0;
    double out = 0;
};

// One block of a pass: the energy of the filter's echo estimate and of what
// is left, and whether Geigel's detector heard a voice of the channel's own.
struct EchoBlock {
    double echo = 0;
    double left = 0;
    bool loud = false;
};

// How one pass of the filter runs and what it reports.
struct EchoFilterRun {
    // Double talk by Geigel's detector at this threshold, or as found before, per block.
    std::optional<float> talkThreshold;
    // The same per stage (kEchoStage samples), the echo path's gain as it
    // changes over the call, times the margin; when given, it stands for talkThreshold.
    const std::vector<float>* talkThresholds = nullptr;
    const std::vector<bool>* talk = nullptr;
    bool adapt = true;
    double step = kEchoStep;
    std::vector<float> weights;  // where the filter starts; empty: at zero
    // Each filled when given: per block, whether the reference is active and
    // the channel has no voice of its own; the energies there; the weights
    // deep inside the last long stretch of such blocks (else the last ones);
    // every block's energies.
    std::vector<bool>* referenceAlone = nullptr;
    EchoAloneEnergy* alone = nullptr;
    std::vector<float>* settled = nullptr;
    std::vector<EchoBlock>* blocks = nullptr;
};

// The cleaned channel goes to `out` a block at a time; adaptation holds
// during double talk.
template <class Mic, class Ref, class Out>
void echoFiltered(const Mic& mic, const Ref& ref, const EchoTrack& track, size_t n, EchoFilterRun& run, Out& out) {
    using EchoCanceller::taps;
    n = std::min(n, mic.size());
    out.reserve(n);
    const size_t blockCount = (n + kTalkBlock - 1) / kTalkBlock;
    if (run.referenceAlone) run.referenceAlone->assign(blockCount, false);
    if (run.blocks) run.blocks->assign(blockCount, EchoBlock{});
    std::vector<float> weights = run.weights.size() == size_t(taps) ? run.weights : std::vector<float>(taps, 0.0f);
    // The last blocks where the reference spoke alone, what came in and what
    // the filter left there, to keep the weights that removed the most.
    std::vector<std::pair<double, double>> recent;
    size_t oldest = 0;
    double recentIn = 0, recentOut = 0, best = 0, blockIn = 0, blockOut = 0;
    bool settled = false;
    const auto closeBlock = [&](bool wasMarked) {
        if (!run.settled || !wasMarked) return;
        if (recent.size() < kSettledBlocks) {
            recent.push_back({blockIn, blockOut});
        } else {
            recentIn -= recent[oldest].first, recentOut -= recent[oldest].second;
            recent[oldest] = {blockIn, blockOut};
            oldest = (oldest + 1) % kSettledBlocks;
        }
        recentIn += blockIn, recentOut += blockOut;
        if (recent.size() == kSettledBlocks && recentOut > 0 && recentIn > best * recentOut) {
            best = recentIn / recentOut;
            *run.settled = weights;
            settled = true;
        }
    };
    // The reference moved by `lag` (zero outside it), staged a block at a
    // time with the filter's history in front, never as a whole copy.
    std::vector<float> staged, stagedReference, stagedChannel, cleaned, span;
    const auto limit = (long long)std::min(ref.size(), n);
    double energy = 0;
    int hold = 0;
    std::optional<float> threshold = run.talkThreshold;
    bool talk = false;
    bool marked = false;
    for (size_t block = 0; block < n; block += kEchoStage) {
        const size_t count = std::min(kEchoStage, n - block);
        echoAligned(ref, track, (long long)block - taps, count + taps, limit, staged, stagedReference, span);
        if (run.talkThresholds) threshold = (*run.talkThresholds)[std::min(block / kEchoStage, run.talkThresholds->size() - 1)];
        // Nothing before the channel's first sample.
        if (block < size_t(taps)) std::fill(staged.begin(), staged.begin() + std::ptrdiff_t(size_t(taps) - block), 0.0f);
        const float* channel = mic.floats(block, count, stagedChannel);
        cleaned.assign(channel, channel + count);
        EchoBlock* now = nullptr;
        for (size_t j = 0; j < count; ++j) {
            const size_t i = block + j;
            const size_t b = i / kTalkBlock;
            if (j % kTalkBlock == 0) {
                if (run.blocks) now = &(*run.blocks)[b];
                if (threshold) {
                    const size_t length = std::min(kTalkBlock, count - j);
                    const float channelPeak = echoPeak(channel + j, length);
                    const float referencePeak = echoPeak(staged.data() + j + 1, taps - 1 + length);
                    const bool loud = channelPeak > *threshold * referencePeak;
                    if (now) now->loud = loud;
                    if (loud) hold = kTalkHoldBlocks + 1;
                    talk = hold > 0;
                    if (hold > 0) --hold;
                }
                if (run.talk) talk = (*run.talk)[b];
            }
            const float* x = staged.data() + taps + j;  // x[i]
            energy += double(*x) * double(*x);
            if (i >= size_t(taps)) energy -= double(x[-taps]) * double(x[-taps]);
            if (energy < 0) energy = 0;
            if (j % kTalkBlock == 0) {
                if (i > 0) closeBlock(marked);
                blockIn = blockOut = 0;
                marked = !talk && energy > kEchoAdaptFloor;
                if (run.referenceAlone) (*run.referenceAlone)[b] = marked;
            }
            // Until 512 reference samples exist the filter has nothing to look at;
            // it neither filters nor adapts (reading before the first sample).
            float e = channel[j];
            if (i + 1 >= size_t(taps)) {
                const float* window = x + 1 - taps;
                const float y = echoDot(weights.data(), window, taps);
                e = channel[j] - y;
                cleaned[j] = e;
                if (now) {
                    now->echo += double(y) * y;
                    now->left += double(e) * e;
                }
                if (run.adapt && energy > kEchoAdaptFloor && !talk) {
                    echoAddScaled(weights.data(), window, float(run.step * double(e) / (energy + kEchoRegularisation)), taps);
                }
            } else if (now) {
                now->left += double(e) * e;
            }
            if (marked) {
                blockIn += double(channel[j]) * channel[j];
                blockOut += double(e) * e;
            }
            if (run.alone && marked) {
                run.alone->in += double(channel[j]) * channel[j];
                run.alone->out += double(e) * e;
            }
        }
        out.put(cleaned.data(), count);
    }
    if (n > 0) closeBlock(marked);
    if (run.settled && !settled) *run.settled = weights;
}

// A pass's output that nobody reads.
class EchoDiscard {
public:
    void reserve(size_t) {}
    void put(const float*, size_t) {}
};

// Double talk per block, found with a filter that has learnt the echo path:
// what is left after its estimate outweighs a share of that estimate, or
// Geigel's detector hears a voice; held for a few blocks after.
std::vector<bool> echoTalk(const std::vector<EchoBlock>& blocks) {
    std::vector<double> envelope(blocks.size());
    double level = 0;
    for (size_t b = 0; b < blocks.size(); ++b) envelope[b] = level = std::max(blocks[b].echo, level * kTalkDecay);
    // What the filter leaves where Geigel hears no voice sets the share: a
    // room whose reverberation outlasts the filter leaves more.
    std::vector<double> ratios;
    for (size_t b = 0; b < blocks.size(); ++b)
        if (!blocks[b].loud && envelope[b] > kTalkFloor) ratios.push_back(blocks[b].left / envelope[b]);
    double share = kTalkShare;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
        share = std::clamp(kTalkLeftMargin * ratios[ratios.size() / 2], kTalkShare, kTalkShareMax);
    }
    std::vector<bool> talk(blocks.size(), false);
    int hold = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (blocks[b].loud || blocks[b].left > share * envelope[b] + kTalkFloor) hold = kTalkHoldBlocks + 1;
        talk[b] = hold > 0;
        if (hold > 0) --hold;
    }
    return talk;
}

// <mic, x> / <x, x> over the overlap of the channel and the moved reference.
template <class Mic, class Ref>
float echoGain(const Mic& mic, const Ref& ref, int lag, size_t n) {
    const long long from = std::max(0LL, (long long)lag);
    const long long to = std::min((long long)std::min(n, mic.size()), (long long)ref.size() + lag);
    double cross = 0, power = 0;
    std::vector<float> stagedChannel, stagedReference;
    for (long long start = from; start < to; start += (long long)kEchoLagChunk) {
        const size_t count = size_t(std::min((long long)kEchoLagChunk, to - start));
        const float* x = ref.floats(size_t(start - lag), count, stagedReference);
        cross += double(echoDot(mic.floats(size_t(start), count, stagedChannel), x, count));
        power += double(echoDot(x, x, count));
    }
    return power > 0 ? float(std::fabs(cross) / power) : 0.0f;
}

// The echo path's gain per stage of the call, <mic, x> / <x, x> over the
// stages around it (five seconds): a loudness normalisation of either
// channel changes it over the call by a factor of several. A stage without
// enough reference around it takes the whole call's gain.
template <class Mic, class Ref>
std::vector<float> echoGains(const Mic& mic, const Ref& ref, const EchoTrack& track, size_t n) {
    n = std::min(n, mic.size());
    const size_t stages = (n + kEchoStage - 1) / kEchoStage;
    std::vector<double> cross(stages, 0.0), power(stages, 0.0);
    std::vector<float> x, stagedReference, stagedChannel, span;
    const auto limit = (long long)std::min(ref.size(), n);
    for (size_t s = 0; s < stages; ++s) {
        const size_t first = s * kEchoStage, count = std::min(kEchoStage, n - first);
        echoAligned(ref, track, (long long)first, count, limit, x, stagedReference, span);
        cross[s] = double(echoDot(mic.floats(first, count, stagedChannel), x.data(), count));
        power[s] = echoSumOfSquares(x.data(), count);
    }
    double allCross = 0, allPower = 0;
    for (size_t s = 0; s < stages; ++s) allCross += cross[s], allPower += power[s];
    const float whole = allPower > 0 ? float(std::fabs(allCross) / allPower) : 0.0f;
    std::vector<float> gains(stages, whole);
    constexpr size_t reach = 2;
    for (size_t s = 0; s < stages; ++s) {
        double c = 0, p = 0;
        for (size_t t = s >= reach ? s - reach : 0; t < std::min(stages, s + reach + 1); ++t) c += cross[t], p += power[t];
        if (p > kEchoAdaptFloor * double(kEchoStage) / double(EchoCanceller::taps)) gains[s] = float(std::fabs(c) / p);
    }
    return gains;
}

// The residual stage works on spectra: frames of 512 samples every 256,
// square-root Hann windows in and out (their products sum to one), a
// complex transform of 512 points that takes two real frames at once.
constexpr size_t kSpectrumSize = 512;
constexpr size_t kSpectrumHop = kSpectrumSize / 2;
constexpr size_t kSpectrumBins = kSpectrumSize / 2 + 1;
// Bands of roughly equal width to the ear, by bin (31.25 Hz each).
constexpr size_t kBandEdges[] = {0, 4, 8, 12, 16, 20, 24, 29, 34, 40, 47, 55, 64, 74, 86, 100, 116, 135, 157, 183, 213, 257};
constexpr size_t kBands = std::size(kBandEdges) - 1;
// The echo estimate's spectrum is held as it dies away, 2.2 dB a frame (a
// room whose sound falls by 60 dB in about 0.45 s): the filter's 32 ms do
// not reach the end of a room's sound.
constexpr float kTailDecay = 0.6f;
// What the filter leaves of the echo, per band against its estimate, is
// measured on segments of two seconds where the reference is heard and the
// channel has no voice of its own: the 95th percentile of the frames'
// shares, since the filter leaves most where it follows least (a word's
// onset, a room's sound past its reach); it is followed over the call as the mix's
// loudness normalisation changes it: the median of the five segments around.
constexpr size_t kLeakSegmentFrames = 125;
constexpr size_t kLeakMinimumFrames = 12;
constexpr double kLeakShare = 0.95;
constexpr size_t kLeakReach = 2;
// What is taken away is that leak times this margin (15 dB), down to 40 dB
// below what the filter left: enough for what remains of the remote voice
// to fall under the speech gate wherever it speaks alone, while the owner's
// voice, louder than the estimate in its own bands, passes. (Measured in
// bench/echo_canceller_bench "recorded": synthetic voices of three makers and
// recorded people, through the recording's mix, with and without drift.)
constexpr float kLeakMargin = 30.0f;
constexpr float kLeastGain = 0.01f;
// Bands where the estimate is fainter than this mean power per bin carry no echo to judge.
constexpr double kEchoBandFloor = 1e-10;

class EchoSpectrum {
public:
    EchoSpectrum() : m_window(kSpectrumSize) {
        constexpr double pi = 3.14159265358979323846;
        for (size_t i = 0; i < kSpectrumSize; ++i)
            m_window[i] = float(std::sqrt(0.5 - 0.5 * std::cos(2 * pi * double(i) / double(kSpectrumSize))));
    }
    float window(size_t i) const { return m_window[i]; }
    const RadixTwoTransform<double>& transform() const { return m_transform; }

private:
    RadixTwoTransform<double> m_transform{kSpectrumSize};
    std::vector<float> m_window;
};

// The frames of the channel and of what the filter left, in order, each
// as the spectra of what was left (E) and of the filter's estimate of the
// echo (Y = channel - left), with the band powers of both, the estimate's
// held as it dies away. Frame t covers samples [(t - 1) * hop, (t + 1) * hop).
template <class Mic, class Cleaned>
class EchoFrames {
public:
    EchoFrames(const Mic& mic, const Cleaned& cleaned, size_t n) : m_mic(mic), m_cleaned(cleaned), m_n(n), m_x(kSpectrumSize) {}
    size_t count() const { return m_n / kSpectrumHop + 1; }
    void read(size_t t) {
        const long long from = ((long long)t - 1) * (long long)kSpectrumHop;
        const size_t skip = from < 0 ? size_t(-from) : 0;
        const size_t first = size_t(std::max(from, 0LL));
        const size_t length = first < m_n ? std::min(kSpectrumSize - skip, m_n - first) : 0;
        const float* channel = length ? m_mic.floats(first, length, m_stagedChannel) : nullptr;
        const float* left = length ? m_cleaned.floats(first, length, m_stagedLeft) : nullptr;
        for (size_t i = 0; i < kSpectrumSize; ++i) {
            const bool inside = i >= skip && i - skip < length;
            const double e = inside ? left[i - skip] : 0.0, m = inside ? channel[i - skip] : 0.0;
            samples[i] = float(e);
            m_x[i] = std::complex<double>(e, m - e) * double(m_spectrum.window(i));
        }
        m_spectrum.transform().forward(m_x);
        for (size_t k = 0; k < kSpectrumBins; ++k) {
            const std::complex<double> z = m_x[k], mirror = std::conj(m_x[(kSpectrumSize - k) % kSpectrumSize]);
            left_[k] = 0.5 * (z + mirror);
            echo_[k] = std::complex<double>(0, -0.5) * (z - mirror);
        }
        for (size_t b = 0; b < kBands; ++b) {
            double pe = 0, py = 0;
            for (size_t k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) pe += std::norm(left_[k]), py += std::norm(echo_[k]);
            leftPower[b] = pe;
            echoPower[b] = std::max(py, double(kTailDecay) * echoPower[b]);
        }
    }
    const EchoSpectrum& spectrum() const { return m_spectrum; }
    std::array<std::complex<double>, kSpectrumBins> left_{}, echo_{};
    std::array<double, kBands> leftPower{}, echoPower{};
    std::array<float, kSpectrumSize> samples{};  // what the filter left, as read

private:
    const Mic& m_mic;
    const Cleaned& m_cleaned;
    size_t m_n;
    EchoSpectrum m_spectrum;
    std::vector<std::complex<double>> m_x;
    std::vector<float> m_stagedChannel, m_stagedLeft;
};

bool echoBandActive(double power, size_t b) {
    return power / double(kBandEdges[b + 1] - kBandEdges[b]) > kEchoBandFloor;
}

// What the filter left of the echo is taken away where it is heard, band by
// band: the leak of each segment (what is left against the echo estimate,
// where the channel has no voice of its own) times the margin is taken off
// every frame's bands, never more than down to the least gain. A segment
// with too few frames to judge takes its neighbours', and a call with none
// at all is left as the filter made it.
template <class Mic, class Out>
void echoSuppress(const Mic& mic, Out& cleaned, const std::vector<bool>& talk) {
    const size_t n = std::min(mic.size(), cleaned.size());
    if (n < kSpectrumSize) return;
    using Bands = std::array<float, kBands>;
    // The leak per segment and band, from the frames without double talk.
    std::vector<Bands> leaks;
    std::vector<std::array<std::vector<float>, kBands>> segment(1);
    const auto talkIn = [&](size_t t) {
        const size_t from = t > 0 ? (t - 1) * kSpectrumHop / kTalkBlock : 0;
        const size_t to = std::min(talk.size(), ((t + 1) * kSpectrumHop + kTalkBlock - 1) / kTalkBlock);
        for (size_t b = from; b < to; ++b)
            if (talk[b]) return true;
        return to <= from;
    };
    std::vector<std::array<std::vector<float>, kBands>> ratios;
    {
        EchoFrames<Mic, Out> frames(mic, cleaned, n);
        std::array<std::vector<float>, kBands> now;
        const size_t total = frames.count();
        for (size_t t = 0; t < total; ++t) {
            frames.read(t);
            if (!talkIn(t)) {
                for (size_t b = 0; b < kBands; ++b)
                    if (echoBandActive(frames.echoPower[b], b)) now[b].push_back(float(frames.leftPower[b] / frames.echoPower[b]));
            }
            if ((t + 1) % kLeakSegmentFrames == 0 || t + 1 == total) {
                Bands leak;
                leak.fill(-1.0f);
                for (size_t b = 0; b < kBands; ++b) {
                    std::vector<float>& r = now[b];
                    if (r.size() >= kLeakMinimumFrames) {
                        const size_t at = std::min(r.size() - 1, size_t(kLeakShare * double(r.size())));
                        std::nth_element(r.begin(), r.begin() + std::ptrdiff_t(at), r.end());
                        leak[b] = r[at];
                    }
                    r.clear();
                }
                leaks.push_back(leak);
            }
        }
    }
    // Each segment's leak: the median of those measured around it, else of the whole call's.
    std::vector<Bands> followed(leaks.size());
    bool any = false;
    for (size_t b = 0; b < kBands; ++b) {
        std::vector<float> all;
        for (const Bands& l : leaks)
            if (l[b] >= 0) all.push_back(l[b]);
        float whole = -1.0f;
        if (!all.empty()) {
            std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(all.size() / 2), all.end());
            whole = all[all.size() / 2];
            any = true;
        }
        for (size_t g = 0; g < leaks.size(); ++g) {
            std::vector<float> near;
            for (size_t h = g >= kLeakReach ? g - kLeakReach : 0; h < std::min(leaks.size(), g + kLeakReach + 1); ++h)
                if (leaks[h][b] >= 0) near.push_back(leaks[h][b]);
            if (near.empty()) {
                followed[g][b] = whole;
            } else {
                std::nth_element(near.begin(), near.begin() + std::ptrdiff_t(near.size() / 2), near.end());
                followed[g][b] = near[near.size() / 2];
            }
        }
    }
    if (!any) return;

    // Each frame's gains, its spectrum back to samples, added to the frame
    // before; a hop of samples is whole once the next frame is added.
    EchoFrames<Mic, Out> frames(mic, cleaned, n);
    const EchoSpectrum& spectrum = frames.spectrum();
    std::vector<std::complex<double>> x(kSpectrumSize);
    std::vector<float> pending(kSpectrumSize, 0.0f), done;
    // Samples no frame lowered stay exactly as the filter left them.
    bool touched = false, touchedBefore = false;
    std::array<float, kSpectrumHop> unchanged{};
    size_t doneFrom = 0;
    const auto flush = [&](bool last) {
        if (done.empty() || (!last && done.size() < kEchoStage)) return;
        cleaned.store(doneFrom, done.data(), done.size());
        doneFrom += done.size();
        done.clear();
    };
    const size_t total = frames.count();
    for (size_t t = 0; t < total; ++t) {
        frames.read(t);
        const Bands& leak = followed[std::min(t / kLeakSegmentFrames, followed.size() - 1)];
        touched = false;
        for (size_t b = 0; b < kBands; ++b) {
            float gain = 1.0f;
            if (leak[b] >= 0 && echoBandActive(frames.echoPower[b], b) && frames.leftPower[b] > 0)
                gain = std::clamp(float(1.0 - kLeakMargin * leak[b] * frames.echoPower[b] / frames.leftPower[b]), kLeastGain, 1.0f);
            touched = touched || gain < 1.0f;
            for (size_t k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) x[k] = frames.left_[k] * double(gain);
        }
        for (size_t k = 1; k < kSpectrumSize / 2; ++k) x[kSpectrumSize - k] = std::conj(x[k]);
        spectrum.transform().inverse(x);
        for (size_t i = 0; i < kSpectrumSize; ++i)
            pending[i] += float(x[i].real() / double(kSpectrumSize)) * spectrum.window(i);
        // Samples [(t - 1) * hop, t * hop) are whole now: frames t - 1 and t cover them.
        if (t > 0) {
            const size_t first = (t - 1) * kSpectrumHop;
            const size_t count = std::min(kSpectrumHop, n - std::min(n, first));
            const float* whole = touched || touchedBefore ? pending.data() : unchanged.data();
            done.insert(done.end(), whole, whole + count);
        }
        std::copy(frames.samples.begin() + kSpectrumHop, frames.samples.end(), unchanged.begin());
        touchedBefore = touched;
        std::copy(pending.begin() + kSpectrumHop, pending.end(), pending.begin());
        std::fill(pending.begin() + kSpectrumHop, pending.end(), 0.0f);
        flush(false);
    }
    flush(true);
}

template <class Mic, class Cleaned, class Ref>
float echoErle(const Mic& mic, const Cleaned& cleaned, const Ref& ref, int lag, size_t n) {
    n = std::min({n, mic.size(), cleaned.size()});
    double in = 0;
    double out = 0;
    std::vector<float> staged, stagedReference;
    const auto limit = (long long)std::min(ref.size(), n);
    for (size_t from = 0; from + kEchoBlock <= n; from += kEchoBlock) {
        echoShifted(ref, (long long)from - lag, kEchoBlock, limit, staged, stagedReference);
        if (echoSumOfSquares(staged.data(), kEchoBlock) / double(kEchoBlock) <= 1e-4) continue;
        in += echoEnergy(mic, from, kEchoBlock);
        out += echoEnergy(cleaned, from, kEchoBlock);
    }
    if (in > 0 && out > 0) return float(10.0 * std::log10(in / out));
    return 0.0f;
}

// What a pass found and the cleaned channel it made, kept only when it helped.
template <class Out>
struct EchoPass {
    Out cleaned;
    int lag = 0;
    float corr = 0;
    float erleDB = 0;
    bool applied = false;
};

template <class Out, class Mic, class Ref>
std::optional<EchoPass<Out>> echoPass(const Mic& mic, const Ref& ref, float minimumERLEdB) {
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= 80000) return std::nullopt;
    if (!echoAudible(mic) || !echoAudible(ref)) return std::nullopt;
    std::optional<EchoBleedWindow> found = echoBleedWindow(mic, ref);
    // Clocks far apart smear the echo over ten seconds: two show it.
    if (!found || !(found->bleed.corr >= EchoCanceller::echoFound)) found = echoBleedWindow(mic, ref, kTrackWindow);
    if (!found || !(found->bleed.corr >= EchoCanceller::echoFound)) return std::nullopt;
    const EchoCanceller::Bleed* estimate = &found->bleed;
    const EchoTrack track = echoTrack(mic, ref, *found, n);
    // The filter looks a little before the measured lag: a followed drift is
    // off by a sample or two either way, and the codec of the recording
    // smears the echo's onset ahead of its peak; what arrives before the
    // filter's first tap it cannot remove.
    EchoTrack ahead = track;
    ahead.lag -= kFilterLead;
    for (double& lag : ahead.lags) lag -= kFilterLead;

    // First the filter learns the echo path, holding still where Geigel's
    // detector hears the channel's own voice; with what it learnt, double
    // talk shows as more left over than the echo it estimates, which finds
    // the quieter voice Geigel misses. Then the filter runs from there,
    // adapting only where the reference speaks alone.
    std::vector<float> thresholds = echoGains(mic, ref, track, n);
    for (float& t : thresholds) t *= kTalkMargin;
    std::vector<EchoBlock> blocks;
    EchoFilterRun learn;
    learn.talkThresholds = &thresholds;
    learn.settled = &learn.weights;
    EchoDiscard discard;
    echoFiltered(mic, ref, ahead, n, learn, discard);
    EchoFilterRun detect;
    detect.talkThresholds = &thresholds;
    detect.adapt = false;
    detect.weights = learn.weights;
    detect.blocks = &blocks;
    echoFiltered(mic, ref, ahead, n, detect, discard);
    const std::vector<bool> talk = echoTalk(blocks);
    std::vector<bool> referenceAlone;
    EchoAloneEnergy alone;
    EchoFilterRun clean;
    clean.talk = &talk;
    clean.step = kSettledStep;
    clean.weights = std::move(learn.weights);
    clean.referenceAlone = &referenceAlone;
    clean.alone = &alone;
    EchoPass<Out> pass;
    echoFiltered(mic, ref, ahead, n, clean, pass.cleaned);
    pass.lag = estimate->lag;
    pass.corr = estimate->corr;
    // Judged on the linear filter alone (the residual stage lowers the energy
    // by construction) where the reference speaks alone: where the channel's
    // own voice joins in, that voice rightly stays and would read as echo
    // left, so double talk would switch the pass off for the whole call.
    pass.erleDB = alone.in > 0 && alone.out > 0 ? float(10.0 * std::log10(alone.in / alone.out)) : 0.0f;
    pass.applied = pass.erleDB >= minimumERLEdB;
    if (pass.applied) echoSuppress(mic, pass.cleaned, talk);
    else pass.cleaned = Out();  // freed at once: a long call holds few channels at once
    return pass;
}

template <class Sample>
std::optional<EchoCanceller::BasicResult<Sample>> echoProcess(const std::vector<Sample>& mic,
                                                              const std::vector<Sample>& ref, float minimumERLEdB) {
    auto pass = echoPass<EchoVectorOut<Sample>>(EchoVector<Sample>(mic), EchoVector<Sample>(ref), minimumERLEdB);
    if (!pass) return std::nullopt;
    EchoCanceller::BasicResult<Sample> result;
    result.lag = pass->lag;
    result.corr = pass->corr;
    result.erleDB = pass->erleDB;
    result.applied = pass->applied;
    if (pass->applied) result.cleaned = std::move(pass->cleaned.samples);
    else result.cleaned = mic;
    return result;
}

template <class Sample>
std::vector<Sample> echoFilteredVector(const std::vector<Sample>& mic, const std::vector<Sample>& ref, int lag, size_t n,
                                       std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    EchoVectorOut<Sample> out;
    EchoFilterRun run;
    run.talkThreshold = talkThreshold;
    run.referenceAlone = referenceAlone;
    echoFiltered(EchoVector<Sample>(mic), EchoVector<Sample>(ref), echoFlatTrack(lag), n, run, out);
    return std::move(out.samples);
}

}  // namespace

namespace EchoCanceller {

std::optional<Bleed> bleed(const std::vector<float>& mic, const std::vector<float>& ref) {
    return echoBleed(EchoVector<float>(mic), EchoVector<float>(ref));
}

std::optional<Bleed> bleed(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref) {
    return echoBleed(EchoVector<int16_t>(mic), EchoVector<int16_t>(ref));
}

std::optional<Bleed> bleed(const ChannelFile& mic, const ChannelFile& ref) {
    return echoBleed(EchoFile(mic), EchoFile(ref));
}

std::vector<float> nlms(const std::vector<float>& mic, const std::vector<float>& x) {
    return nlmsShifted(mic, x, 0, std::min(mic.size(), x.size()));
}

std::vector<float> nlmsShifted(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    return echoFilteredVector(mic, ref, lag, n, std::nullopt, nullptr);
}

std::vector<float> filtered(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n,
                            std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    return echoFilteredVector(mic, ref, lag, n, talkThreshold, referenceAlone);
}

float echoPathGain(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    return echoGain(EchoVector<float>(mic), EchoVector<float>(ref), lag, n);
}

void suppressResidual(const std::vector<float>& mic, std::vector<float>& cleaned, const std::vector<bool>& talk) {
    EchoVectorOut<float> out;
    out.samples = std::move(cleaned);
    echoSuppress(EchoVector<float>(mic), out, talk);
    cleaned = std::move(out.samples);
}

float erleDB(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& x) {
    return erleShifted(mic, cleaned, x, 0, std::min({mic.size(), cleaned.size(), x.size()}));
}

float erleShifted(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& ref,
                  int lag, size_t n) {
    return echoErle(EchoVector<float>(mic), EchoVector<float>(cleaned), EchoVector<float>(ref), lag, n);
}

std::optional<Result> process(const std::vector<float>& mic, const std::vector<float>& ref, float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

std::optional<BasicResult<int16_t>> process(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref,
                                            float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

std::optional<FileResult> process(const ChannelFile& mic, const ChannelFile& ref, float minimumERLEdB) {
    auto pass = echoPass<EchoFileOut>(EchoFile(mic), EchoFile(ref), minimumERLEdB);
    if (!pass) return std::nullopt;
    FileResult result;
    result.lag = pass->lag;
    result.corr = pass->corr;
    result.erleDB = pass->erleDB;
    result.applied = pass->applied;
    if (pass->applied) result.cleaned = std::move(pass->cleaned.file);
    return result;
}

bool systemCancellationAllowed(std::optional<int> micLeadLag) { return !micLeadLag || *micLeadLag >= 0; }

}  // namespace EchoCanceller
