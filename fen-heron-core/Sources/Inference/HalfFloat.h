#pragma once

#include <cstdint>

// IEEE 754 binary16 conversions: rounding to nearest, ties to even, with
// subnormals, overflow to infinity and NaN kept a NaN.
namespace HalfFloat {
uint16_t fromFloat(float value);
float toFloat(uint16_t half);
}  // namespace HalfFloat
