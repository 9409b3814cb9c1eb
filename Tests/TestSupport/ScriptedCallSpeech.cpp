#include "ScriptedCallSpeech.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

constexpr int kHeardRate = 16000;
constexpr int kHeardFrame = 320;

// Below this a frame is silence, however far below: an echo canceller's
// residual stage leaves holes much deeper than the recording's own quiet,
// and they must not decide where a piece lies.
constexpr double kHeardSilence = -50.0;

std::vector<float> heardEnvelope(std::span<const float> samples) {
    std::vector<float> out(samples.size() / kHeardFrame);
    for (size_t f = 0; f < out.size(); ++f) {
        double sum = 0;
        for (int i = 0; i < kHeardFrame; ++i) sum += double(samples[f * kHeardFrame + size_t(i)]) * samples[f * kHeardFrame + size_t(i)];
        out[f] = float(std::clamp(10 * std::log10(sum / kHeardFrame + 1e-12), kHeardSilence, 0.0));
    }
    return out;
}

double heardLevelDB(std::span<const float> samples, double from, double to) {
    const auto first = size_t(std::clamp(from * kHeardRate, 0.0, double(samples.size())));
    const auto last = size_t(std::clamp(to * kHeardRate, 0.0, double(samples.size())));
    if (last <= first) return -120;
    double sum = 0;
    for (size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / double(last - first) + 1e-15);
}

}  // namespace

ScriptedCallSpeech::ScriptedCallSpeech(AudioFixtures::GeneratedCall call) : m_call(std::move(call)) {
    for (int c = 0; c < 2; ++c) {
        m_channels[c] = AudioFixtures::channelSamples(m_call.path, c, kHeardRate);
        m_envelopes[c] = heardEnvelope(m_channels[c]);
    }
}

ScriptedCallSpeech::Heard ScriptedCallSpeech::hear(std::span<const float> samples) const {
    Heard heard;
    const std::vector<float> envelope = heardEnvelope(samples);
    if (envelope.empty()) return heard;
    double best = std::numeric_limits<double>::infinity();
    size_t bestOffset = 0;
    for (int c = 0; c < 2; ++c) {
        const std::vector<float>& reference = m_envelopes[c];
        if (reference.size() < envelope.size()) continue;
        for (size_t k = 0; k + envelope.size() <= reference.size(); ++k) {
            double distance = 0;
            for (size_t i = 0; i < envelope.size() && distance < best; ++i) {
                const double d = envelope[i] - reference[k + i];
                distance += d * d;
            }
            if (distance < best) {
                best = distance;
                heard.channel = c;
                bestOffset = k;
            }
        }
    }
    if (heard.channel < 0) return heard;
    heard.offset = double(bestOffset * kHeardFrame) / kHeardRate;
    const double length = double(samples.size()) / kHeardRate;
    std::map<QString, int> languages;
    for (const AudioFixtures::PlacedLine& line : m_call.lines) {
        const double start = line.start - heard.offset, end = line.end - heard.offset;
        // Most of the line must lie inside the piece.
        const double inside = std::min(end, length) - std::max(start, 0.0);
        if (inside < 0.5 * (line.end - line.start)) continue;
        const double placed = heardLevelDB(m_channels[line.owner ? 0 : 1], line.start, line.end);
        if (heardLevelDB(samples, start, end) < placed - 20) continue;
        HeardLine h{&line, start, end, {}};
        for (const AudioFixtures::PlacedWord& word : line.words)
            h.words.push_back({word.word, word.start - heard.offset, word.end - heard.offset});
        heard.lines.push_back(std::move(h));
        ++languages[line.language];
    }
    int most = 0;
    for (const auto& [language, count] : languages)
        if (count > most) {
            most = count;
            heard.language = language;
        }
    return heard;
}
