#include "EchoScore.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kFrame = 320;
// A voice is heard in a frame above -55 dBFS.
constexpr double kHeard = 1.8e-3;
// The room's sound outlasts the remote side's words by 0.3 s.
constexpr size_t kTailFrames = 15;

double scoreDB(double ratio) { return 10 * std::log10(std::max(ratio, 1e-30)); }

double scoreMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<char> scoreHeard(const std::vector<float>& x, size_t frames) {
    std::vector<char> heard(frames, 0);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t i = f * kFrame; i < (f + 1) * kFrame && i < x.size(); ++i) sum += double(x[i]) * x[i];
        heard[f] = std::sqrt(sum / kFrame) > kHeard;
    }
    return heard;
}

}  // namespace

namespace EchoScore {

double leftDB(const std::vector<float>& mic, const std::vector<float>& cleaned, size_t from, size_t to) {
    double in = 0, out = 0;
    for (size_t i = from; i < to && i < mic.size() && i < cleaned.size(); ++i)
        in += double(mic[i]) * mic[i], out += double(cleaned[i]) * cleaned[i];
    return scoreDB(out / std::max(in, 1e-30));
}

Score score(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& owner,
            const std::vector<float>& remoteHeard) {
    const size_t frames = std::min({mic.size(), cleaned.size(), owner.size()}) / kFrame;
    const std::vector<char> ownerHeard = scoreHeard(owner, frames);
    std::vector<char> echo = scoreHeard(remoteHeard, frames);
    for (size_t f = frames; f-- > 0;)
        if (echo[f])
            for (size_t g = f + 1; g < std::min(frames, f + 1 + kTailFrames) && !echo[g]; ++g) echo[g] = 2;
    Score s;
    // Runs of double talk, closed over gaps of two frames.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t f = 0; f < frames; ++f) {
        if (!(ownerHeard[f] && echo[f])) continue;
        if (!runs.empty() && f <= runs.back().second + 2) runs.back().second = f + 1;
        else runs.push_back({f, f + 1});
    }
    double ownerEnergy = 0, otherEnergy = 0;
    std::vector<double> gains, quietGains;
    for (const auto& [first, last] : runs) {
        if (last - first < 5) continue;
        Span span{first * kFrame, last * kFrame, 0, 0};
        double oo = 0, co = 0, cc = 0, rest = 0;
        for (size_t i = span.from; i < span.to; ++i) {
            oo += double(owner[i]) * owner[i];
            co += double(cleaned[i]) * owner[i];
            cc += double(cleaned[i]) * cleaned[i];
            rest += double(mic[i] - owner[i]) * (mic[i] - owner[i]);
        }
        if (!(oo > 0)) continue;
        const double g = co / oo;
        span.gainDB = scoreDB(g * g);
        span.ownerOverEchoDB = scoreDB(oo / std::max(rest, 1e-30));
        // What is left once the owner's voice, as kept, is taken out.
        ownerEnergy += oo;
        otherEnergy += std::max(0.0, cc - g * g * oo);
        gains.push_back(span.gainDB);
        if (span.ownerOverEchoDB <= 0) quietGains.push_back(span.gainDB);
        s.cut += span.gainDB <= -6 ? 1 : 0;
        s.spans.push_back(span);
    }
    s.medianGainDB = scoreMedian(gains);
    s.worstGainDB = gains.empty() ? 0 : *std::min_element(gains.begin(), gains.end());
    s.quiet = int(quietGains.size());
    s.quietMedianGainDB = scoreMedian(quietGains);
    s.leftInDoubleTalkDB = scoreDB(otherEnergy / std::max(ownerEnergy, 1e-30));
    // The remote side alone: half a second from any of the owner's frames;
    // nobody: half a second from either side's.
    double in = 0, out = 0, quiet = 0, quietSamples = 0, aloneSamples = 0;
    for (size_t f = 0; f < frames; ++f) {
        bool owner = false, remote = false;
        for (size_t g = f >= 25 ? f - 25 : 0; g < std::min(frames, f + 26); ++g) owner = owner || ownerHeard[g], remote = remote || echo[g];
        if (!owner && !remote) {
            for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) quiet += double(cleaned[i]) * cleaned[i];
            quietSamples += kFrame;
        }
        if (!echo[f] || owner) continue;
        for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) in += double(mic[i]) * mic[i], out += double(cleaned[i]) * cleaned[i];
        aloneSamples += kFrame;
    }
    s.leftAloneDB = scoreDB(out / std::max(in, 1e-30));
    const double noise = quietSamples > 0 ? quiet / quietSamples * aloneSamples : 0.0;
    s.echoAloneDB = scoreDB(std::max(out - noise, 1e-10 * in) / std::max(in, 1e-30));
    return s;
}

}  // namespace EchoScore
