#include "EchoResidual.h"

#include "EchoFilter.h"
#include "RadixTwoTransform.h"

#include <algorithm>
#include <complex>
#include <cmath>
#include <deque>

namespace {

// The residual stage works on spectra: frames of 512 samples every 256,
// square-root Hann windows in and out (their products sum to one), a
// complex transform of 512 points that takes two real frames at once.
constexpr size_t kSpectrumSize = 512;
constexpr size_t kSpectrumHop = kSpectrumSize / 2;
constexpr size_t kSpectrumBins = kSpectrumSize / 2 + 1;
// Bands of roughly equal width to the ear, by bin (31.25 Hz each).
constexpr size_t kBandEdges[EchoResidual::bands + 1] = {0,  4,  8,  12, 16,  20,  24,  29,  34,  40,  47,
                                                       55, 64, 74, 86, 100, 116, 135, 157, 183, 213, 257};
constexpr size_t kBands = EchoResidual::bands;
// The echo estimate's spectrum is held as it dies away, 2.2 dB a frame (a
// room whose sound falls by 60 dB in about 0.45 s), for what of a room's
// sound the filter does not reach.
constexpr float kTailDecay = 0.6f;
// The channel's steady noise per band: the tenth percentile of a segment's
// frames, the least of the five segments around (ten seconds), so that
// speech filling a segment does not pass for noise.
constexpr double kNoiseShare = 0.1;
// What the filter leaves of the echo, per band against its estimate, is
// measured on segments of two seconds where the reference is heard and the
// channel has no voice of its own, less the steady noise, and only in bands
// whose estimate stands 6 dB clear of that noise: there a frame's share
// is the echo's and not the floor's. Of the frames' shares up to 13 dB over
// the lower quartile of those around, the 95th percentile, since the filter leaves
// most where it follows least (a word's onset, a room's sound past its
// reach); it is followed over the call as the mix's loudness normalisation
// changes it: the median of the five segments around.
constexpr size_t kLeakMinimumFrames = 12;
constexpr double kLeakShare = 0.95;
constexpr double kLeakLowShare = 0.25;
constexpr float kLeakOverLow = 20.0f;
constexpr double kLeakClearOfNoise = 4.0;
constexpr size_t kLeakReach = 2;
// A frame holds a voice of the channel's own where bands carrying most of
// its energy are 12 dB louder than the echo left there at the leak and the
// noise explain, in three of the five frames around it; the frames around
// such a frame (32 ms either way) count too, for a word's onset and end.
// (At 9 dB, a remote voice the filter follows poorly passed for the
// channel's own and kept its echo: festival's kal_diphone, 5 to 10 % of its
// frames over the speech gate where it spoke alone.)
constexpr double kVoiceOverEcho = 16.0;
constexpr double kVoiceShare = 0.5;
constexpr size_t kVoiceFrames = 3;
constexpr size_t kVoiceReach = 2;
constexpr size_t kVoiceHold = 2;
// Where the channel has no voice of its own, the leak times this margin (15
// dB) is taken away, down to 40 dB below what the filter left: the echo goes
// under the speech gate wherever the remote side speaks alone. Where it has
// one, the leak times the smaller margin (3 dB), never more than 10 dB: the
// voice keeps its level, and the echo left under it is what the leak says.
// (Measured in bench/echo_canceller_bench "owner", "recorded" and
// "first-lines", calibrated on klettres' recorded people and synthetic
// voices, judged on ktuberling's and the telephony prompts'; the voice's
// 12 dB was set on the recorded table's voices at 20 ppm.)
constexpr double kAloneMargin = 30.0;
constexpr double kAloneLeast = 0.01;
constexpr double kVoiceMargin = 2.0;
constexpr double kVoiceLeast = 0.3;
// Bands where the estimate is fainter than this mean power per bin carry no echo to judge.
constexpr double kEchoBandFloor = 1e-10;
// What the stage made is written back this many samples at a time.
constexpr size_t kFlushSamples = 16000;

using Bands = std::array<float, kBands>;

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
class EchoFrames {
public:
    EchoFrames(const EchoChannel& mic, const EchoChannel& cleaned, size_t n) : m_mic(mic), m_cleaned(cleaned), m_n(n), m_x(kSpectrumSize) {}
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
            echo_[k] = RadixTwoTransform<double>::times({0, -0.5}, z - mirror);
        }
        for (size_t b = 0; b < kBands; ++b) {
            double pe = 0, py = 0;
            for (size_t k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) pe += std::norm(left_[k]), py += std::norm(echo_[k]);
            leftPower[b] = pe;
            echoNow[b] = py;
            echoPower[b] = std::max(py, double(kTailDecay) * echoPower[b]);
        }
    }
    const EchoSpectrum& spectrum() const { return m_spectrum; }
    std::array<std::complex<double>, kSpectrumBins> left_{}, echo_{};
    std::array<double, kBands> leftPower{}, echoPower{};
    std::array<double, kBands> echoNow{};  // the estimate's own, not held
    std::array<float, kSpectrumSize> samples{};  // what the filter left, as read

private:
    const EchoChannel& m_mic;
    const EchoChannel& m_cleaned;
    size_t m_n;
    EchoSpectrum m_spectrum;
    std::vector<std::complex<double>> m_x;
    std::vector<float> m_stagedChannel, m_stagedLeft;
};

bool echoBandActive(double power, size_t b) {
    return power / double(kBandEdges[b + 1] - kBandEdges[b]) > kEchoBandFloor;
}

float echoPercentile(std::vector<float>& v, double share) {
    const size_t at = std::min(v.size() - 1, size_t(share * double(v.size())));
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(at), v.end());
    return v[at];
}

// Whether any block of the talk marks over frame t says double talk (a
// frame reaching past the marks counts as double talk).
bool echoTalkIn(const std::vector<bool>& talk, size_t t) {
    const size_t block = EchoFilter::talkBlock;
    const size_t from = t > 0 ? (t - 1) * kSpectrumHop / block : 0;
    const size_t to = std::min(talk.size(), ((t + 1) * kSpectrumHop + block - 1) / block);
    for (size_t b = from; b < to; ++b)
        if (talk[b]) return true;
    return to <= from;
}

// One segment's frames as the measure reads them: every frame's band powers
// of what was left (for the noise), and those of the frames without double
// talk with the estimate's (for the leak).
struct EchoSegment {
    std::array<std::vector<float>, kBands> left;
    std::vector<std::pair<Bands, Bands>> alone;  // what was left, the estimate
};

// The median of each band's values over the segments within the reach,
// else over the whole call; -1 where there are none at all.
std::vector<Bands> echoFollowed(const std::vector<Bands>& measured) {
    std::vector<Bands> followed(measured.size());
    for (size_t b = 0; b < kBands; ++b) {
        std::vector<float> all;
        for (const Bands& m : measured)
            if (m[b] >= 0) all.push_back(m[b]);
        const float whole = all.empty() ? -1.0f : echoPercentile(all, 0.5);
        for (size_t g = 0; g < measured.size(); ++g) {
            std::vector<float> near;
            for (size_t h = g >= kLeakReach ? g - kLeakReach : 0; h < std::min(measured.size(), g + kLeakReach + 1); ++h)
                if (measured[h][b] >= 0) near.push_back(measured[h][b]);
            followed[g][b] = near.empty() ? whole : echoPercentile(near, 0.5);
        }
    }
    return followed;
}

}  // namespace

namespace EchoResidual {

Measure measure(const EchoChannel& mic, const EchoChannel& cleaned, const std::vector<bool>& talk) {
    Measure m;
    const size_t n = std::min(mic.size(), cleaned.size());
    if (n < kSpectrumSize) return m;
    std::vector<Bands> floors, lows, leaks;
    // Segments wait for the floors of the ones after them within the reach.
    std::deque<EchoSegment> waiting;
    const auto measureLeak = [&](const EchoSegment& segment, size_t g) {
        Bands noise, leak;
        leak.fill(-1.0f);
        const size_t from = g >= kLeakReach ? g - kLeakReach : 0, to = std::min(floors.size(), g + kLeakReach + 1);
        for (size_t b = 0; b < kBands; ++b) {
            noise[b] = floors[g][b];
            std::vector<float> low;
            for (size_t h = from; h < to; ++h) {
                noise[b] = std::min(noise[b], floors[h][b]);
                if (lows[h][b] >= 0) low.push_back(lows[h][b]);
            }
            // A voice the double-talk marks missed, 13 dB over the lower
            // quartile of the shares of the segments around, is no leak of
            // the echo's: a voice filling most of a segment moves it little.
            const float most = low.empty() ? -1.0f : kLeakOverLow * echoPercentile(low, 0.5);
            std::vector<float> shares;
            for (const auto& [left, echo] : segment.alone) {
                if (!echoBandActive(echo[b], b) || !(echo[b] > kLeakClearOfNoise * noise[b])) continue;
                const float share = std::max(0.0f, left[b] - noise[b]) / echo[b];
                if (most < 0 || share <= most) shares.push_back(share);
            }
            if (shares.size() >= kLeakMinimumFrames) leak[b] = echoPercentile(shares, kLeakShare);
        }
        m.noise.push_back(noise);
        leaks.push_back(leak);
    };
    EchoFrames frames(mic, cleaned, n);
    const size_t total = frames.count();
    EchoSegment now;
    for (size_t t = 0; t < total; ++t) {
        frames.read(t);
        Bands left, echo;
        for (size_t b = 0; b < kBands; ++b) {
            left[b] = float(frames.leftPower[b]), echo[b] = float(frames.echoPower[b]);
            now.left[b].push_back(left[b]);
        }
        if (!echoTalkIn(talk, t)) now.alone.push_back({left, echo});
        if ((t + 1) % segmentFrames != 0 && t + 1 != total) continue;
        Bands floor, low;
        for (size_t b = 0; b < kBands; ++b) {
            floor[b] = echoPercentile(now.left[b], kNoiseShare);
            std::vector<float> shares;
            for (const auto& [left, echo] : now.alone)
                if (echoBandActive(echo[b], b) && echo[b] > kLeakClearOfNoise * floor[b]) shares.push_back(std::max(0.0f, left[b] - floor[b]) / echo[b]);
            low[b] = shares.size() >= kLeakMinimumFrames ? echoPercentile(shares, kLeakLowShare) : -1.0f;
        }
        floors.push_back(floor);
        lows.push_back(low);
        now.left = {};
        waiting.push_back(std::move(now));
        now = EchoSegment();
        if (floors.size() > kLeakReach) {
            measureLeak(waiting.front(), floors.size() - 1 - kLeakReach);
            waiting.pop_front();
        }
    }
    for (; !waiting.empty(); waiting.pop_front()) measureLeak(waiting.front(), leaks.size());
    m.leak = echoFollowed(leaks);
    return m;
}

void suppress(const EchoChannel& mic, EchoOutput& cleaned, const std::vector<bool>& talk) {
    const size_t n = std::min(mic.size(), cleaned.size());
    if (n < kSpectrumSize) return;
    const Measure m = measure(mic, cleaned, talk);
    if (std::none_of(m.leak.begin(), m.leak.end(),
                     [](const Bands& l) { return std::any_of(l.begin(), l.end(), [](float v) { return v >= 0; }); }))
        return;

    // Each frame's gains, its spectrum back to samples, added to the frame
    // before; a hop of samples is whole once the next frame is added. A frame
    // is judged once the frames after it within the voice's reach are read.
    EchoFrames frames(mic, cleaned, n);
    const EchoSpectrum& spectrum = frames.spectrum();
    const size_t total = frames.count();
    constexpr size_t ahead = kVoiceHold + kVoiceReach;
    struct Frame {
        std::array<std::complex<double>, kSpectrumBins> left;
        std::array<double, kBands> leftPower, echoPower, echoNow;
        std::array<float, kSpectrumSize> samples;
    };
    std::vector<Frame> read(2 * ahead + 1);
    std::vector<char> voice(total, 0);
    std::vector<std::complex<double>> x(kSpectrumSize);
    std::vector<float> pending(kSpectrumSize, 0.0f), done;
    // Samples no frame lowered stay exactly as the filter left them.
    bool touched = false, touchedBefore = false;
    std::array<float, kSpectrumHop> unchanged{};
    size_t doneFrom = 0;
    const auto flush = [&](bool last) {
        if (done.empty() || (!last && done.size() < kFlushSamples)) return;
        cleaned.store(doneFrom, done.data(), done.size());
        doneFrom += done.size();
        done.clear();
    };
    const auto segmentOf = [&](size_t t) { return std::min(t / segmentFrames, m.leak.size() - 1); };
    const auto heldVoice = [&](size_t t) {
        for (size_t u = t >= kVoiceHold ? t - kVoiceHold : 0; u < std::min(total, t + kVoiceHold + 1); ++u) {
            if (!voice[u]) continue;
            size_t seen = 0;
            for (size_t v = u >= kVoiceReach ? u - kVoiceReach : 0; v < std::min(total, u + kVoiceReach + 1); ++v) seen += voice[v];
            if (seen >= kVoiceFrames) return true;
        }
        return false;
    };
    const auto lower = [&](size_t t) {
        const Frame& f = read[t % read.size()];
        const Bands& leak = m.leak[segmentOf(t)];
        const Bands& noise = m.noise[segmentOf(t)];
        const bool own = heldVoice(t);
        const double margin = own ? kVoiceMargin : kAloneMargin, least = own ? kVoiceLeast : kAloneLeast;
        touched = false;
        for (size_t b = 0; b < kBands; ++b) {
            double gain = 1.0;
            // Where the remote side speaks alone, a band its echo is heard in
            // goes down with the noise in it; between its words the noise
            // stays as it is.
            const double heard = !own && f.echoNow[b] > noise[b] ? noise[b] : 0.0;
            if (leak[b] >= 0 && echoBandActive(f.echoPower[b], b) && f.leftPower[b] > 0)
                gain = std::sqrt(std::clamp(1.0 - margin * (leak[b] * f.echoPower[b] + heard) / f.leftPower[b], least * least, 1.0));
            touched = touched || gain < 1.0;
            for (size_t k = kBandEdges[b]; k < kBandEdges[b + 1]; ++k) x[k] = f.left[k] * gain;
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
        std::copy(f.samples.begin() + kSpectrumHop, f.samples.end(), unchanged.begin());
        touchedBefore = touched;
        std::copy(pending.begin() + kSpectrumHop, pending.end(), pending.begin());
        std::fill(pending.begin() + kSpectrumHop, pending.end(), 0.0f);
        flush(false);
    };
    for (size_t t = 0; t < total; ++t) {
        frames.read(t);
        Frame& f = read[t % read.size()];
        f.left = frames.left_;
        f.leftPower = frames.leftPower;
        f.echoPower = frames.echoPower;
        f.echoNow = frames.echoNow;
        f.samples = frames.samples;
        const Bands& leak = m.leak[segmentOf(t)];
        const Bands& noise = m.noise[segmentOf(t)];
        double all = 0, unexplained = 0;
        for (size_t b = 0; b < kBands; ++b) {
            all += f.leftPower[b];
            const double explained = (leak[b] >= 0 ? leak[b] * f.echoPower[b] : 0.0) + noise[b];
            if (f.leftPower[b] > kVoiceOverEcho * explained) unexplained += f.leftPower[b];
        }
        voice[t] = all > 0 && unexplained > kVoiceShare * all;
        if (t >= ahead) lower(t - ahead);
    }
    for (size_t t = total > ahead ? total - ahead : 0; t < total; ++t) lower(t);
    flush(true);
}

}  // namespace EchoResidual
