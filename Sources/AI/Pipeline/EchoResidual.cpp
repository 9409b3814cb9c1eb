#include "EchoResidual.h"

#include "EchoFilter.h"
#include "RadixTwoTransform.h"

#include <algorithm>
#include <array>
#include <complex>
#include <iterator>
#include <cmath>

namespace {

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

// What the stage made is written back this many samples at a time.
constexpr size_t kFlushSamples = 16000;

}  // namespace

namespace EchoResidual {

// What the filter left of the echo is taken away where it is heard, band by
// band: the leak of each segment (what is left against the echo estimate,
// where the channel has no voice of its own) times the margin is taken off
// every frame's bands, never more than down to the least gain. A segment
// with too few frames to judge takes its neighbours', and a call with none
// at all is left as the filter made it.
void suppress(const EchoChannel& mic, EchoOutput& cleaned, const std::vector<bool>& talk) {
    const size_t n = std::min(mic.size(), cleaned.size());
    if (n < kSpectrumSize) return;
    using Bands = std::array<float, kBands>;
    // The leak per segment and band, from the frames without double talk.
    std::vector<Bands> leaks;
    std::vector<std::array<std::vector<float>, kBands>> segment(1);
    const auto talkIn = [&](size_t t) {
        const size_t from = t > 0 ? (t - 1) * kSpectrumHop / EchoFilter::talkBlock : 0;
        const size_t to = std::min(talk.size(), ((t + 1) * kSpectrumHop + EchoFilter::talkBlock - 1) / EchoFilter::talkBlock);
        for (size_t b = from; b < to; ++b)
            if (talk[b]) return true;
        return to <= from;
    };
    std::vector<std::array<std::vector<float>, kBands>> ratios;
    {
        EchoFrames frames(mic, cleaned, n);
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
    EchoFrames frames(mic, cleaned, n);
    const EchoSpectrum& spectrum = frames.spectrum();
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

}  // namespace EchoResidual
