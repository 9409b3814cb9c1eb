#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Channels held at 16 bits between the stages of a call run: half the memory
// of floats, and finer than anything the stages tell apart. A sample s stands
// for s / 32768; floats are rounded to the nearest step and clipped to the
// 16-bit range, a NaN becoming silence.
namespace Pcm16 {

inline float toFloat(int16_t sample) { return float(sample) * (1.0f / 32768.0f); }

inline int16_t fromFloat(float value) {
    if (std::isnan(value)) return 0;
    const float scaled = value * 32768.0f;
    if (scaled <= -32768.0f) return INT16_MIN;
    if (scaled >= 32767.0f) return INT16_MAX;
    return int16_t(std::lrint(scaled));
}

// The floats given up: their memory is freed before the call returns.
std::vector<int16_t> narrowed(std::vector<float>&& samples);
std::vector<float> widened(const std::vector<int16_t>& samples);

}  // namespace Pcm16
