#include "VoiceFeatures.h"

#include "RadixTwoTransform.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr int kVoiceFftSize = 512;
constexpr int kVoiceMelBands = 32;
constexpr int kVoicePitchDecimation = 4;  // pitch is searched at 4 kHz
constexpr int kVoicePitchWindow = 160;    // 40 ms at 4 kHz
constexpr int kVoicePitchMinLag = 10;     // 400 Hz
constexpr int kVoicePitchMaxLag = 66;     // about 60 Hz
// FFT bins that bound the bands: 2, 3.5 and 5 kHz at 31.25 Hz a bin.
constexpr std::array<int, VoiceFeatures::kBands + 1> kVoiceBandEdges{64, 112, 160};

struct VoiceSpectrumTables {
    std::array<float, VoiceFeatures::kFrameLength> window{};
    RadixTwoTransform<float> fft{kVoiceFftSize};
    // Each mel band: first bin and weights.
    std::vector<std::pair<int, std::vector<float>>> bands;
    std::array<std::array<float, kVoiceMelBands>, VoiceFeatures::kCepstra> dct{};
    // The mel bands that end under the telephone band's top, and their own cosine transform.
    int telephoneBands = 0;
    std::array<std::array<float, kVoiceMelBands>, VoiceFeatures::kTelephoneCepstra> telephoneDct{};

    VoiceSpectrumTables() {
        const double pi = std::numbers::pi;
        for (int i = 0; i < VoiceFeatures::kFrameLength; ++i)
            window[size_t(i)] = float(0.54 - 0.46 * std::cos(2 * pi * i / (VoiceFeatures::kFrameLength - 1)));
        const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
        const auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
        const double low = mel(80), high = mel(7600);
        std::vector<double> edges;
        for (int b = 0; b < kVoiceMelBands + 2; ++b)
            edges.push_back(hz(low + (high - low) * b / (kVoiceMelBands + 1)) * kVoiceFftSize / VoiceFeatures::kSampleRate);
        for (int b = 0; b < kVoiceMelBands; ++b) {
            const double left = edges[size_t(b)], centre = edges[size_t(b) + 1], right = edges[size_t(b) + 2];
            const int first = int(std::ceil(left));
            std::vector<float> weights;
            for (int bin = first; bin <= int(std::floor(right)); ++bin) {
                const double w = bin <= centre ? (bin - left) / (centre - left) : (right - bin) / (right - centre);
                weights.push_back(float(std::max(0.0, w)));
            }
            bands.emplace_back(first, std::move(weights));
            if (right * VoiceFeatures::kSampleRate / kVoiceFftSize <= VoiceFeatures::kTelephoneTopHz) telephoneBands = b + 1;
        }
        for (int c = 0; c < VoiceFeatures::kCepstra; ++c)
            for (int b = 0; b < kVoiceMelBands; ++b)
                dct[size_t(c)][size_t(b)] = float(std::cos(pi * (c + 1) * (b + 0.5) / kVoiceMelBands));
        for (int c = 0; c < VoiceFeatures::kTelephoneCepstra; ++c)
            for (int b = 0; b < telephoneBands; ++b)
                telephoneDct[size_t(c)][size_t(b)] = float(std::cos(pi * (c + 1) * (b + 0.5) / telephoneBands));
    }
};

const VoiceSpectrumTables& voiceTables() {
    static const VoiceSpectrumTables tables;
    return tables;
}

// Normalised autocorrelation peak over the pitch lags; 0 when the frame is not voiced.
// `low` holds the decimated channel from index `base`; `lowSize` is its whole length.
float voicePitch(const std::vector<float>& low, size_t base, size_t lowSize, size_t centre) {
    const size_t span = kVoicePitchWindow + kVoicePitchMaxLag;
    if (centre < kVoicePitchWindow / 2 || centre - kVoicePitchWindow / 2 + span > lowSize) return 0;
    const float* x = low.data() + (centre - kVoicePitchWindow / 2 - base);
    float e0 = 0;
    for (int n = 0; n < kVoicePitchWindow; ++n) e0 += x[n] * x[n];
    if (!(e0 > 1e-9f)) return 0;
    std::array<float, kVoicePitchMaxLag + 2> r{};
    float eLag = 0;
    for (int n = kVoicePitchMinLag; n < kVoicePitchMinLag + kVoicePitchWindow; ++n) eLag += x[n] * x[n];
    float best = 0;
    for (int lag = kVoicePitchMinLag; lag <= kVoicePitchMaxLag; ++lag) {
        float dot = 0;
        for (int n = 0; n < kVoicePitchWindow; ++n) dot += x[n] * x[n + lag];
        r[size_t(lag)] = eLag > 0 ? dot / std::sqrt(e0 * eLag) : 0;
        best = std::max(best, r[size_t(lag)]);
        // The last lag needs no next energy, and its sample may lie past the end.
        if (lag < kVoicePitchMaxLag) eLag += x[lag + kVoicePitchWindow] * x[lag + kVoicePitchWindow] - x[lag] * x[lag];
    }
    if (best < 0.6f) return 0;
    // The shortest lag near the best peak: longer ones are its multiples.
    for (int lag = kVoicePitchMinLag + 1; lag < kVoicePitchMaxLag; ++lag) {
        const float v = r[size_t(lag)];
        if (v >= 0.8f * best && v >= r[size_t(lag) - 1] && v >= r[size_t(lag) + 1]) {
            const float a = r[size_t(lag) - 1], c = r[size_t(lag) + 1];
            const float denom = a - 2 * v + c;
            const float shift = denom < 0 ? 0.5f * (a - c) / denom : 0.0f;
            return float(VoiceFeatures::kSampleRate / kVoicePitchDecimation) / (float(lag) + shift);
        }
    }
    return 0;
}

}  // namespace

float VoiceFeatures::dimensionWeight(int dimension) {
    // The spreads of the cepstra follow what was said more than who said it;
    // the pitch level is the steadiest mark of a voice. The pitch spread and
    // the voiced share vary little between the corpus's voices, so another
    // synthesiser's (or a person's) lie many spreads away, alike for all its
    // voices: at full weight they would outweigh what tells those voices
    // apart. The band shares part voices of one pitch and accent.
    if (dimension >= kCepstra && dimension < kPitchAt) return 0.5f;
    if (dimension == kPitchAt) return 2.5f;
    if (dimension == kPitchAt + 1 || dimension == kPitchAt + 2) return 0.33f;
    if (dimension >= kBandsAt) return 2.5f;
    return 1.0f;
}

VoiceFeatures::SampleReader VoiceFeatures::reader(std::span<const float> samples) {
    return [samples](size_t from, size_t count, std::vector<float>& out) {
        const std::span<const float> part = samples.subspan(from, count);
        out.assign(part.begin(), part.end());
    };
}

std::vector<VoiceFeatures::Frame> VoiceFeatures::frames(const std::vector<float>& samples) {
    return frames(samples.size(), reader(samples));
}

std::vector<VoiceFeatures::Frame> VoiceFeatures::frames(size_t total, const SampleReader& read) {
    std::vector<Frame> out;
    if (total < size_t(kFrameLength)) return out;
    const VoiceSpectrumTables& t = voiceTables();
    const size_t count = (total - kFrameLength) / kHop + 1;
    out.resize(count);

    // A low-pass at 1.5 kHz before keeping every fourth sample, so the
    // pitch search sees no folded-back overtones.
    static const std::vector<float> taps = [] {
        std::vector<float> h(31);
        double sum = 0;
        for (int i = 0; i < 31; ++i) {
            const double n = i - 15, cutoff = 1500.0 / kSampleRate;
            const double sinc = n == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * n) / (std::numbers::pi * n);
            h[size_t(i)] = float(sinc * (0.54 + 0.46 * std::cos(std::numbers::pi * n / 15)));
            sum += h[size_t(i)];
        }
        for (float& v : h) v = float(v / sum);
        return h;
    }();
    const size_t lowSize = total / kVoicePitchDecimation;
    const size_t pitchSpan = kVoicePitchWindow + kVoicePitchMaxLag;
    constexpr size_t kBlockFrames = 4096;

    std::vector<float> block, low;
    std::vector<std::complex<float>> x(kVoiceFftSize);
    std::array<float, kVoiceFftSize / 2 + 1> power{};
    std::array<float, kVoiceMelBands> logMel{};
    for (size_t f0 = 0; f0 < count; f0 += kBlockFrames) {
        const size_t f1 = std::min(count, f0 + kBlockFrames);
        // The decimated samples the block's pitch search reaches, and the
        // samples those and the block's frames are made of.
        const size_t firstCentre = (f0 * kHop + kFrameLength / 2) / kVoicePitchDecimation;
        const size_t lastCentre = ((f1 - 1) * kHop + kFrameLength / 2) / kVoicePitchDecimation;
        const size_t lowFrom = std::min(lowSize, firstCentre - std::min<size_t>(firstCentre, kVoicePitchWindow / 2));
        const size_t lowTo = std::max(lowFrom, std::min(lowSize, lastCentre + pitchSpan + 1));
        const size_t from = std::min(f0 * kHop, lowFrom * kVoicePitchDecimation - std::min<size_t>(lowFrom * kVoicePitchDecimation, 15));
        const size_t to = std::min(total, std::max((f1 - 1) * kHop + kFrameLength, lowTo * kVoicePitchDecimation + 16));
        read(from, to - from, block);

        low.resize(lowTo - lowFrom);
        for (size_t i = lowFrom; i < lowTo; ++i) {
            const ptrdiff_t centre = ptrdiff_t(i * kVoicePitchDecimation);
            float sum = 0;
            for (int k = 0; k < 31; ++k) {
                const ptrdiff_t at = centre + k - 15;
                if (at >= 0 && size_t(at) < total) sum += taps[size_t(k)] * block[size_t(at) - from];
            }
            low[i - lowFrom] = sum;
        }

        for (size_t f = f0; f < f1; ++f) {
            const float* s = block.data() + (f * kHop - from);
            float energy = 0;
            for (int i = 0; i < kFrameLength; ++i) energy += s[i] * s[i];
            Frame& frame = out[f];
            frame.levelDB = energy > 0 ? 10.0f * std::log10(energy / kFrameLength) : -120.0f;
            frame.levelDB = std::max(frame.levelDB, -120.0f);
            if (frame.levelDB <= -90) continue;
            for (int i = 0; i < kVoiceFftSize; ++i)
                x[size_t(i)] = i < kFrameLength ? std::complex<float>(s[i] * t.window[size_t(i)], 0) : 0;
            t.fft.forward(x);
            for (int k = 0; k <= kVoiceFftSize / 2; ++k) power[size_t(k)] = std::norm(x[size_t(k)]);
            for (int b = 0; b < kVoiceMelBands; ++b) {
                const auto& [first, weights] = t.bands[size_t(b)];
                float sum = 0;
                for (size_t w = 0; w < weights.size(); ++w) sum += weights[w] * power[size_t(first) + w];
                logMel[size_t(b)] = std::log(sum + 1e-10f);
            }
            for (int c = 0; c < kCepstra; ++c) {
                float sum = 0;
                for (int b = 0; b < kVoiceMelBands; ++b) sum += t.dct[size_t(c)][size_t(b)] * logMel[size_t(b)];
                frame.cepstra[size_t(c)] = sum;
            }
            for (int c = 0; c < kTelephoneCepstra; ++c) {
                float sum = 0;
                for (int b = 0; b < t.telephoneBands; ++b) sum += t.telephoneDct[size_t(c)][size_t(b)] * logMel[size_t(b)];
                frame.telephoneCepstra[size_t(c)] = sum;
            }
            double whole = 1e-10;
            for (int k = 0; k < kVoiceFftSize / 2; ++k) whole += power[size_t(k)];
            for (int b = 0; b < kBands; ++b) {
                double band = 1e-10;
                for (int k = kVoiceBandEdges[size_t(b)]; k < kVoiceBandEdges[size_t(b) + 1]; ++k) band += power[size_t(k)];
                frame.bands[size_t(b)] = float(std::log(band / whole));
            }
            frame.pitchHz = voicePitch(low, lowFrom, lowSize, (f * kHop + kFrameLength / 2) / kVoicePitchDecimation);
        }
    }
    return out;
}

std::vector<float> VoiceFeatures::rawEmbedding(const std::vector<Frame>& frames, size_t first, size_t last,
                                               float speechDB) {
    last = std::min(last, frames.size());
    std::array<double, kCepstra> sum{}, squares{};
    std::array<double, kBands> bandSum{};
    double pitchSum = 0, pitchSquares = 0;
    int speech = 0, voiced = 0;
    for (size_t f = first; f < last; ++f) {
        const Frame& frame = frames[f];
        if (frame.levelDB < speechDB) continue;
        ++speech;
        for (int c = 0; c < kCepstra; ++c) {
            sum[size_t(c)] += frame.cepstra[size_t(c)];
            squares[size_t(c)] += double(frame.cepstra[size_t(c)]) * frame.cepstra[size_t(c)];
        }
        if (frame.pitchHz > 0) {
            ++voiced;
            const double octave = std::log2(frame.pitchHz);
            pitchSum += octave;
            pitchSquares += octave * octave;
            for (int b = 0; b < kBands; ++b) bandSum[size_t(b)] += frame.bands[size_t(b)];
        }
    }
    if (speech == 0) return {};
    std::vector<float> raw(kFeatures);
    for (int c = 0; c < kCepstra; ++c) {
        const double mean = sum[size_t(c)] / speech;
        raw[size_t(c)] = float(mean);
        raw[size_t(kCepstra + c)] = float(std::sqrt(std::max(0.0, squares[size_t(c)] / speech - mean * mean)));
    }
    // Without voiced frames the pitch and the bands say nothing: they sit at the corpus mean.
    const std::array<float, kFeatures>& mean = corpusMean();
    if (voiced > 0) {
        const double pitchMean = pitchSum / voiced;
        raw[kPitchAt] = float(pitchMean);
        raw[kPitchAt + 1] = float(std::sqrt(std::max(0.0, pitchSquares / voiced - pitchMean * pitchMean)));
        for (int b = 0; b < kBands; ++b) raw[size_t(kBandsAt + b)] = float(bandSum[size_t(b)] / voiced);
    } else {
        raw[kPitchAt] = mean[kPitchAt];
        raw[kPitchAt + 1] = mean[kPitchAt + 1];
        for (int b = 0; b < kBands; ++b) raw[size_t(kBandsAt + b)] = mean[size_t(kBandsAt + b)];
    }
    raw[kPitchAt + 2] = float(voiced) / float(speech);
    return raw;
}

std::vector<float> VoiceFeatures::standardised(const std::vector<float>& raw) {
    if (raw.size() != size_t(kFeatures)) return {};
    const std::array<float, kFeatures>& mean = corpusMean();
    const std::array<float, kFeatures>& spread = corpusSpread();
    std::vector<float> out(kDims);
    for (int d = 0; d < kFeatures; ++d)
        out[size_t(d)] = dimensionWeight(d) * (raw[size_t(d)] - mean[size_t(d)]) / spread[size_t(d)];
    out[kAnchorAt] = kAnchor;
    return out;
}

std::vector<float> VoiceFeatures::embedding(const std::vector<Frame>& frames, size_t first, size_t last,
                                            float speechDB) {
    return standardised(rawEmbedding(frames, first, last, speechDB));
}
