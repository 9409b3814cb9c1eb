#include "Pcm16.h"

#include <algorithm>

namespace Pcm16 {

std::vector<int16_t> narrowed(std::vector<float>&& samples) {
    std::vector<int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), fromFloat);
    samples = std::vector<float>();  // an empty list would keep the memory
    return out;
}

std::vector<float> widened(const std::vector<int16_t>& samples) {
    std::vector<float> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), toFloat);
    return out;
}

}  // namespace Pcm16
