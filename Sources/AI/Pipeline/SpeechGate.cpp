#include "SpeechGate.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr long kGatePadding = 4000;      // 0.25 s each side
constexpr long kGateMergeGap = 11199;    // a gap under 0.7 s joins two regions
constexpr long kGateMinimum = 2400;      // 0.15 s
constexpr long kGateQuietFrames = 14;    // the 15th quiet frame in a row closes a region

// Sum of squares in double over one frame, four running sums for the vector unit.
double gateFrameEnergy(const float* frame) {
    double s[4] = {0, 0, 0, 0};
    for (int i = 0; i < SpeechGate::frameSamples; i += 4) {
        for (int j = 0; j < 4; ++j) s[j] += double(frame[i + j]) * double(frame[i + j]);
    }
    return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace

namespace SpeechGate {

std::vector<float> frameLevels(const std::vector<float>& samples) {
    std::vector<float> levels;
    appendFrameLevels(samples, levels);
    return levels;
}

void appendFrameLevels(const std::vector<float>& frames, std::vector<float>& levels) {
    const size_t count = frames.size() / frameSamples;
    for (size_t f = 0; f < count; ++f)
        levels.push_back(float(std::sqrt(gateFrameEnergy(frames.data() + f * frameSamples) / frameSamples)));
}

float noiseFloor(std::vector<float> levels) {
    if (levels.empty()) return 0.0f;
    const size_t index = std::min(levels.size() / 10, levels.size() - 1);
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(index), levels.end());
    return levels[index];
}

Thresholds thresholds(float floor) {
    const float enter = std::clamp(floor * 3.981072f, 0.00316f, 0.0316f);
    return {enter, enter * 0.5011872f};
}

Thresholds thresholds(const std::vector<float>& levels) { return thresholds(noiseFloor(levels)); }

std::vector<Region> regions(const std::vector<float>& samples) {
    return regions(frameLevels(samples), long(samples.size()));
}

std::vector<Region> regions(const std::vector<float>& levels, long total) {
    if (levels.empty()) return {};
    const Thresholds t = thresholds(levels);

    std::vector<std::pair<long, long>> frameRegions;
    bool speaking = false;
    long first = 0;
    long last = 0;
    for (long f = 0; f < long(levels.size()); ++f) {
        const float level = levels[size_t(f)];
        if (!speaking) {
            if (level >= t.enter) {
                speaking = true;
                first = last = f;
            }
        } else if (level >= t.exit) {
            last = f;
        } else if (f - last > kGateQuietFrames) {
            frameRegions.emplace_back(first, last);
            speaking = false;
        }
    }
    if (speaking) frameRegions.emplace_back(first, last);

    std::vector<Region> merged;
    for (const auto& [from, to] : frameRegions) {
        const Region region{std::max(from * frameSamples - kGatePadding, 0L),
                            std::min((to + 1) * frameSamples + kGatePadding, total)};
        if (!merged.empty() && region.start - merged.back().end <= kGateMergeGap) {
            merged.back().end = std::max(merged.back().end, region.end);
        } else {
            merged.push_back(region);
        }
    }
    std::erase_if(merged, [](const Region& r) { return r.count() < kGateMinimum; });
    return merged;
}

float speechFraction(const std::vector<Region>& regions, long total) {
    if (total <= 0) return 0.0f;
    long sum = 0;
    for (const Region& r : regions) sum += r.count();
    return float(sum) / float(total);
}

float speechSeconds(const std::vector<float>& levels, float enter, float from, float to) {
    const float startFrames = from / 0.02f;
    const float endFrames = std::ceil(to / 0.02f);
    const long count = long(levels.size());
    // Non-finite times are out of reach of the frames; clamp before converting.
    const long first = std::isfinite(startFrames) ? long(std::clamp(startFrames, 0.0f, float(count))) : (startFrames > 0 ? count : 0);
    const long end = std::isfinite(endFrames) ? long(std::clamp(endFrames, 0.0f, float(count))) : (endFrames > 0 ? count : 0);
    if (first >= end) return 0.0f;
    long active = 0;
    for (long f = first; f < end; ++f) active += levels[size_t(f)] >= enter ? 1 : 0;
    return float(active) * 0.02f;
}

}  // namespace SpeechGate
