#include "EchoLag.h"

#include "EchoKernels.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The bleed's window is the loudest of the reference, looked for a second at a time.
constexpr size_t kEchoScanStep = 16000;
constexpr size_t kEchoLagCount = 2 * EchoCanceller::maxLag + 1;

constexpr size_t kTrackWindow = EchoLag::trackWindow;
constexpr size_t kTrackHop = 32000;
constexpr int kTrackSearch = 96;  // samples either way of where the track points: 3,000 ppm between windows
// A window counts when its reference is heard (a mean power of 1e-5) and
// its peak is at least this share of the whole call's.
constexpr double kTrackPower = 1e-5;
constexpr float kTrackShare = 0.4f;
// What the clocks can drift apart: far more than any device does.
constexpr double kTrackMaxSlope = 0.005;
constexpr double kTrackReach = 30 * 16000.0;
constexpr double kTrackOutlier = 8.0;

// Windowed-sinc interpolation between samples: 16 taps, the fraction in
// steps of 1/256 of a sample, each phase summing to one. Phase 0 is the
// sample itself.
constexpr int kSincTaps = 16;
constexpr int kSincPhases = 256;

const std::vector<float>& sincTable() {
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

// Where in [0, n) the energy of `x` lies, on average.
double centre(const float* x, size_t n) {
    double weighted = 0, total = 0;
    for (size_t i = 0; i < n; ++i) {
        const double power = double(x[i]) * x[i];
        weighted += power * double(i), total += power;
    }
    return total > 0 ? weighted / total : double(n) / 2;
}

}  // namespace

namespace EchoLag {


std::optional<BleedWindow> bleedWindow(const EchoChannel& mic, const EchoChannel& ref, size_t windowMax) {
    using EchoCanceller::maxLag;
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= kEchoLagCount) return std::nullopt;
    const size_t window = std::min(n - kEchoLagCount, windowMax);
    if (window <= kEchoScanStep) return std::nullopt;

    size_t start = 0;
    double refEnergy = 0;
    bool found = false;
    for (size_t candidate = maxLag; candidate + window + maxLag <= n; candidate += kEchoScanStep) {
        const double energy = ref.energy(candidate, window);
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
    for (size_t from = 0; from < window; from += EchoKernels::chunk) {
        const size_t count = std::min(EchoKernels::chunk, window - from);
        const float* r = ref.floats(start + from, count, stagedReference);
        const float* c = mic.floats(channelStart + from, count + kEchoLagCount - 1, stagedChannel);
        for (size_t k = 0; k < kEchoLagCount; ++k) {
            correlation[k] += double(EchoKernels::dot(c + k, r, count));
        }
    }
    size_t best = 0;
    for (size_t k = 1; k < kEchoLagCount; ++k) {
        if (std::fabs(correlation[k]) > std::fabs(correlation[best])) best = k;
    }
    const double channelEnergy = mic.energy(channelStart + best, window);
    const double peak = std::fabs(correlation[best]);
    return BleedWindow{
        EchoCanceller::Bleed{int(best) - maxLag, float(peak / (std::sqrt(refEnergy * channelEnergy) + 1e-9))}, start, window};
}

double Track::lagAt(double i, size_t& hint) const {
    if (flat()) return lag;
    if (i <= at.front()) return lags.front() + before * (i - at.front());
    if (i >= at.back()) return lags.back() + after * (i - at.back());
    if (hint >= at.size() - 1 || at[hint] > i) hint = 0;
    while (hint + 1 < at.size() - 1 && at[hint + 1] <= i) ++hint;
    const double share = (i - at[hint]) / (at[hint + 1] - at[hint]);
    return lags[hint] + share * (lags[hint + 1] - lags[hint]);
}

Track Track::ahead(int samples) const {
    Track moved = *this;
    moved.lag -= samples;
    for (double& l : moved.lags) l -= samples;
    return moved;
}

Track flatTrack(int lag) { return Track{lag, {}, {}, 0, 0}; }

// `count` samples of the reference as the channel hears it from channel
// sample `first` on (which may lie before its start): ref[i - lag(i)], zero
// outside [0, limit).
void aligned(const EchoChannel& ref, const Track& track, long long first, size_t count, long long limit,
                 std::vector<float>& out, std::vector<float>& staged, std::vector<float>& span) {
    if (track.flat()) return ref.shifted(first - track.lag, count, limit, out, staged);
    out.assign(count, 0.0f);
    if (count == 0) return;
    size_t hint = 0;
    const double startAt = double(first) - track.lagAt(double(first), hint);
    const double endAt = double(first + (long long)count - 1) - track.lagAt(double(first + (long long)count - 1), hint);
    const long long from = (long long)std::floor(std::min(startAt, endAt)) - kSincTaps;
    const long long to = (long long)std::ceil(std::max(startAt, endAt)) + kSincTaps + 1;
    ref.shifted(from, size_t(to - from), limit, span, staged);
    const std::vector<float>& table = sincTable();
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

namespace {

// The correlation of the channel's window [start, start + window) with the
// reference moved along `guide`, a few milliseconds either way: where the
// window's sound lies and the lag of the peak there, to a fraction of a
// sample, or nothing when the window does not show the echo.
std::optional<std::pair<double, double>> trackPoint(const EchoChannel& mic, const EchoChannel& ref, size_t start, const Track& guide,
                                                       float least, std::vector<float>& stagedChannel,
                                                       std::vector<float>& stagedReference, std::vector<float>& span,
                                                       std::vector<float>& stagedSpan, size_t window = kTrackWindow) {
    const size_t width = window + 2 * size_t(kTrackSearch);
    aligned(ref, guide, (long long)start - kTrackSearch, width, (long long)ref.size(), span, stagedReference, stagedSpan);
    const double referencePower = EchoKernels::sumOfSquares(span.data() + kTrackSearch, window) / double(window);
    if (!(referencePower > kTrackPower)) return std::nullopt;
    const float* channel = mic.floats(start, window, stagedChannel);
    const double channelEnergy = EchoKernels::sumOfSquares(channel, window);
    if (!(channelEnergy > 0)) return std::nullopt;
    // C(d) = sum of channel[p] * ref[start + p - guide - d], d in [-R, R].
    std::vector<double> c(2 * size_t(kTrackSearch) + 1);
    for (int d = -kTrackSearch; d <= kTrackSearch; ++d) {
        double sum = 0;
        for (size_t from = 0; from < window; from += EchoKernels::chunk) {
            const size_t count = std::min(EchoKernels::chunk, window - from);
            sum += double(EchoKernels::dot(channel + from, span.data() + kTrackSearch - d + from, count));
        }
        c[size_t(d + kTrackSearch)] = sum;
    }
    size_t best = 0;
    for (size_t k = 1; k < c.size(); ++k)
        if (std::fabs(c[k]) > std::fabs(c[best])) best = k;
    if (best == 0 || best + 1 == c.size()) return std::nullopt;  // at the edge: not found here
    const double moved = EchoSamples<float>(span).energy(kTrackSearch - (long long)(best) + kTrackSearch, window);
    const float corr = float(std::fabs(c[best]) / (std::sqrt(channelEnergy * moved) + 1e-9));
    if (!(corr >= least)) return std::nullopt;
    // The peak between samples, from the parabola through it and its neighbours.
    const double a = std::fabs(c[best - 1]), b = std::fabs(c[best]), e = std::fabs(c[best + 1]);
    const double bend = a - 2 * b + e;
    const double part = bend < 0 ? std::clamp(0.5 * (a - e) / bend, -0.5, 0.5) : 0.0;
    // A sliding lag is measured where the reference's sound is, not at the
    // window's middle: at 1,000 ppm a word at one end would move it by eight samples.
    const float* heard = span.data() + 2 * kTrackSearch - (long long)best;
    const double at = double(start) + centre(heard, window);
    size_t hint = 0;
    return std::pair<double, double>{at, guide.lagAt(at, hint) + double(best) - kTrackSearch + part};
}

}  // namespace

Track follow(const EchoChannel& mic, const EchoChannel& ref, const BleedWindow& found, size_t n) {
    Track track = flatTrack(found.bleed.lag);
    if (n < 2 * kTrackWindow) return track;
    const float least = std::max(0.1f, kTrackShare * found.bleed.corr);
    std::vector<float> stagedChannel, stagedReference, span, stagedSpan;
    // From the bleed's window, where the lag is known, forwards and then backwards.
    std::vector<float> whole;
    ref.shifted((long long)found.start, found.length, (long long)ref.size(), whole, stagedReference);
    const double seed = double(found.start) + centre(whole.data(), whole.size()) + found.bleed.lag;
    std::vector<std::pair<double, double>> points;
    for (const int direction : {1, -1}) {
        double lastAt = seed, lastLag = found.bleed.lag, slope = 0;
        std::vector<std::pair<double, double>> seen{{seed, double(found.bleed.lag)}};
        for (long long start = (long long)seed - (long long)kTrackWindow / 2 + direction * (long long)kTrackHop;
             start >= 0 && size_t(start) + kTrackWindow <= n; start += direction * (long long)kTrackHop) {
            const double centre = double(start) + kTrackWindow / 2.0;
            const auto predicted = (long long)std::llround(lastLag + slope * (centre - lastAt));
            const auto point = trackPoint(mic, ref, size_t(start) + kTrackWindow / 4, flatTrack(int(predicted)),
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
            Track guide = flatTrack(found.bleed.lag);
            guide.at = {0.0, double(n)};
            guide.lags = {median(offsets), median(offsets) + slide * double(n)};
            guide.before = guide.after = slide;
            std::vector<std::pair<double, double>> again;
            for (size_t start = 0; start + kTrackWindow <= n; start += kTrackHop)
                if (const auto point = trackPoint(mic, ref, start, guide, least, stagedChannel, stagedReference, span,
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

}  // namespace EchoLag
