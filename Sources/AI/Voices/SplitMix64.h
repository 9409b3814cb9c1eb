#pragma once

#include <cstdint>
#include <vector>

// The seeded generator of the voice bench's draws: the same seed always gives
// the same numbers, so a bench report can be made again bit for bit.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next();
    // A number below `bound` (at least 2) by multiply-and-reject, so every
    // value is equally likely.
    std::uint64_t below(std::uint64_t bound);

    // Fisher-Yates from the front; fewer than two elements draw nothing.
    template <typename T>
    void shuffle(std::vector<T>& items) {
        const std::size_t n = items.size();
        if (n < 2) return;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const std::size_t r = std::size_t(below(std::uint64_t(n - i)));
            if (r != 0) std::swap(items[i], items[i + r]);
        }
    }

private:
    std::uint64_t state_;
};
