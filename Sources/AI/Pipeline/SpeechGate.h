#pragma once

#include <vector>

// Where a recorded channel (16 kHz mono floats) holds speech, from its
// energy alone: 20 ms frame levels, a noise floor, enter and exit thresholds
// with hysteresis, and padded, merged regions.
namespace SpeechGate {

inline constexpr int frameSamples = 320;

struct Region {
    long start = 0;  // sample index
    long end = 0;    // exclusive
    long count() const { return end - start; }
    bool operator==(const Region&) const = default;
};

struct Thresholds {
    float enter = 0;
    float exit = 0;
};

std::vector<float> frameLevels(const std::vector<float>& samples);
// The levels of the whole frames in `frames`, appended to `levels`: a long
// channel's levels a block at a time.
void appendFrameLevels(const std::vector<float>& frames, std::vector<float>& levels);
// The 10th percentile of the levels; 0 for none.
float noiseFloor(std::vector<float> levels);
Thresholds thresholds(float floor);
Thresholds thresholds(const std::vector<float>& levels);
std::vector<Region> regions(const std::vector<float>& samples);
// The same regions from the frame levels of a channel of `total` samples.
std::vector<Region> regions(const std::vector<float>& levels, long total);
float speechFraction(const std::vector<Region>& regions, long total);
// Seconds of frames at or above `enter` between two times in seconds.
float speechSeconds(const std::vector<float>& levels, float enter, float from, float to);

}  // namespace SpeechGate
