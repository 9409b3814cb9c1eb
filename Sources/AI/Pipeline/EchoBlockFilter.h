#pragma once

#include "RadixTwoTransform.h"

#include <complex>
#include <cstddef>
#include <vector>

// The echo path as a long adaptive filter in the frequency domain (a
// partitioned block filter: blocks of 256 samples, each partition as many
// taps), so that it reaches past a room's first reflections into its
// reverberation at a cost a filter of that length in time could not bear.
// Two copies of the weights: the one that learns, and the one the output
// is made with, which takes the learner's weights whenever they have left
// less over the last quarter of a second where it learnt, and gives them
// back when the learner went astray (a voice of the channel's own it was
// not told about).
class EchoBlockFilter {
public:
    static constexpr size_t block = 256;

    explicit EchoBlockFilter(size_t partitions);

    // The weights of EchoFilter's filter in time (oldest sample first) as
    // the first taps of both copies.
    void startFrom(const std::vector<float>& weights);
    // Forget the reference heard so far, keeping what was learnt: a run
    // from the start of the call again.
    void restart();
    // One block: `x` the newest `block` samples of the reference as the
    // channel hears it, `d` the channel's `count` samples (the last block
    // may be short); what is left goes to `e`. Learns when `adapt`.
    void step(const float* x, const float* d, float* e, size_t count, bool adapt);

private:
    using Bin = std::complex<float>;
    static constexpr size_t kSize = 2 * block;
    static constexpr size_t kBins = block + 1;

    // The reference's spectrum p blocks ago.
    const Bin* heard(size_t p) const { return m_heard.data() + ((m_newest + p) % m_partitions) * kBins; }
    // Partition p's taps kept to the first half of its transform.
    void constrain(std::vector<Bin>& weights, size_t p);
    void compare();

    size_t m_partitions;
    RadixTwoTransform<float> m_transform{kSize};
    std::vector<Bin> m_learning, m_output;  // partition p, bin k at p * kBins + k
    std::vector<Bin> m_heard;
    size_t m_newest = 0;
    size_t m_turn = 0;
    std::vector<float> m_previous, m_learnt;
    std::vector<Bin> m_buffer;
    // Per bin: both copies' estimates, and the reference's power.
    std::vector<Bin> m_outputSum = std::vector<Bin>(kBins), m_learningSum = std::vector<Bin>(kBins);
    std::vector<float> m_power = std::vector<float>(kBins);
    // What each copy left over the blocks it learnt on since the last comparison.
    double m_learningLeft = 0, m_outputLeft = 0;
    size_t m_compared = 0;
};
