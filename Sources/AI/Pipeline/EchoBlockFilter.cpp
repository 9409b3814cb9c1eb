#include "EchoBlockFilter.h"

#include <algorithm>
#include <cmath>

namespace {

// Each bin learns at this step over the reference's power in it.
constexpr float kBlockStep = 0.3f;
// Added to each bin's reference power: a bin the reference hardly reaches
// learns hardly at all.
constexpr float kBlockRegularisation = 0.1f;
// The copies are compared every 16 blocks they learnt on (a quarter of a
// second): the output takes the learner's weights when they left 0.5 dB
// less, and the learner is set back to the output's when it left 6 dB more.
constexpr size_t kBlockCompared = 16;
constexpr double kBlockBetter = 0.89;
constexpr double kBlockAstray = 4.0;

}  // namespace

EchoBlockFilter::EchoBlockFilter(size_t partitions)
    : m_partitions(std::max<size_t>(partitions, 1)),
      m_learning(m_partitions * kBins),
      m_output(m_partitions * kBins),
      m_heard(m_partitions * kBins),
      m_previous(block, 0.0f),
      m_learnt(block, 0.0f),
      m_buffer(kSize) {}

void EchoBlockFilter::startFrom(const std::vector<float>& weights) {
    const size_t taps = weights.size();
    for (size_t p = 0; p < m_partitions && p * block < taps; ++p) {
        // Partition p holds delays [p * block, (p + 1) * block).
        for (size_t i = 0; i < kSize; ++i) {
            const size_t delay = p * block + i;
            m_buffer[i] = i < block && delay < taps ? Bin(weights[taps - 1 - delay], 0.0f) : Bin();
        }
        m_transform.forward(m_buffer);
        std::copy(m_buffer.begin(), m_buffer.begin() + kBins, m_learning.begin() + std::ptrdiff_t(p * kBins));
    }
    m_output = m_learning;
}

void EchoBlockFilter::restart() {
    std::fill(m_heard.begin(), m_heard.end(), Bin());
    std::fill(m_previous.begin(), m_previous.end(), 0.0f);
    m_newest = 0;
    m_learningLeft = m_outputLeft = 0;
    m_compared = 0;
}

void EchoBlockFilter::constrain(std::vector<Bin>& weights, size_t p) {
    // What learning put in the second half wraps around in time: taken out.
    Bin* w = weights.data() + p * kBins;
    for (size_t k = 0; k < kBins; ++k) m_buffer[k] = w[k];
    for (size_t k = 1; k < block; ++k) m_buffer[kSize - k] = std::conj(m_buffer[k]);
    m_transform.inverse(m_buffer);
    for (size_t i = 0; i < kSize; ++i) m_buffer[i] = i < block ? Bin(m_buffer[i].real() / float(kSize), 0.0f) : Bin();
    m_transform.forward(m_buffer);
    std::copy(m_buffer.begin(), m_buffer.begin() + kBins, w);
}

void EchoBlockFilter::compare() {
    if (++m_compared < kBlockCompared) return;
    if (m_learningLeft < kBlockBetter * m_outputLeft) m_output = m_learning;
    else if (m_learningLeft > kBlockAstray * m_outputLeft) m_learning = m_output;
    m_learningLeft = m_outputLeft = 0;
    m_compared = 0;
}

void EchoBlockFilter::step(const float* x, const float* d, float* e, size_t count, bool adapt) {
    // The reference over the last two blocks, into the newest slot.
    m_newest = (m_newest + m_partitions - 1) % m_partitions;
    for (size_t i = 0; i < block; ++i) m_buffer[i] = Bin(m_previous[i], 0.0f), m_buffer[block + i] = Bin(x[i], 0.0f);
    std::copy(x, x + block, m_previous.begin());
    m_transform.forward(m_buffer);
    std::copy(m_buffer.begin(), m_buffer.begin() + kBins, m_heard.begin() + std::ptrdiff_t(m_newest * kBins));

    // Both copies' estimates in one inverse transform: the output's as the
    // real part, the learner's as the imaginary part.
    std::fill(m_outputSum.begin(), m_outputSum.end(), Bin());
    std::fill(m_learningSum.begin(), m_learningSum.end(), Bin());
    for (size_t p = 0; p < m_partitions; ++p) {
        const Bin* h = heard(p);
        const Bin* wo = m_output.data() + p * kBins;
        const Bin* wl = m_learning.data() + p * kBins;
        for (size_t k = 0; k < kBins; ++k) {
            m_outputSum[k] += RadixTwoTransform<float>::times(wo[k], h[k]);
            m_learningSum[k] += RadixTwoTransform<float>::times(wl[k], h[k]);
        }
    }
    for (size_t k = 0; k < kBins; ++k) {
        const Bin output = m_outputSum[k], learning = m_learningSum[k];
        m_buffer[k] = Bin(output.real() - learning.imag(), output.imag() + learning.real());
        if (k > 0 && k < block) m_buffer[kSize - k] = Bin(output.real() + learning.imag(), learning.real() - output.imag());
    }
    m_transform.inverse(m_buffer);
    double outputLeft = 0, learningLeft = 0;
    for (size_t j = 0; j < block; ++j) {
        const Bin y = m_buffer[block + j] / float(kSize);
        const float channel = j < count ? d[j] : 0.0f;
        if (j < count) e[j] = channel - y.real();
        m_learnt[j] = j < count ? channel - y.imag() : 0.0f;
        outputLeft += double(channel - y.real()) * (channel - y.real());
        learningLeft += double(m_learnt[j]) * m_learnt[j];
    }
    if (!adapt) return;
    m_outputLeft += outputLeft, m_learningLeft += learningLeft;

    // What the learner left, over the block's second half.
    for (size_t i = 0; i < kSize; ++i) m_buffer[i] = i < block ? Bin() : Bin(m_learnt[i - block], 0.0f);
    m_transform.forward(m_buffer);
    std::fill(m_power.begin(), m_power.end(), kBlockRegularisation);
    for (size_t p = 0; p < m_partitions; ++p) {
        const Bin* h = heard(p);
        for (size_t k = 0; k < kBins; ++k) m_power[k] += std::norm(h[k]);
    }
    for (size_t k = 0; k < kBins; ++k) m_buffer[k] *= kBlockStep / m_power[k];
    for (size_t p = 0; p < m_partitions; ++p) {
        const Bin* h = heard(p);
        Bin* w = m_learning.data() + p * kBins;
        for (size_t k = 0; k < kBins; ++k) w[k] += RadixTwoTransform<float>::times(m_buffer[k], std::conj(h[k]));
    }
    constrain(m_learning, m_turn++ % m_partitions);
    compare();
}
