#include "EchoScore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// A voice of noise bursts: `on` seconds of it every `every` seconds from `from`, at `level`.
std::vector<float> bursts(size_t n, double from, double on, double every, float level, unsigned seed) {
    std::mt19937 draw(seed);
    std::normal_distribution<float> noise(0.0f, level);
    std::vector<float> x(n, 0.0f);
    for (double at = from; at * 16000 < double(n); at += every)
        for (size_t i = size_t(at * 16000); i < std::min(n, size_t((at + on) * 16000)); ++i) x[i] = noise(draw);
    return x;
}

// Ten seconds: the remote side speaks for nine, the owner over it for 0.8 s
// in every two seconds of the first eight. The output keeps the owner at a
// gain and a hundredth of the echo: the spans show that gain, the echo left
// against the owner's voice and, where the owner is silent, against the
// microphone.
TEST(EchoScore, OwnerGainPerSpanAndTheEchoLeft) {
    const size_t n = 10 * 16000;
    std::vector<float> owner = bursts(n, 0.5, 0.8, 2.0, 0.05f, 1);
    std::fill(owner.begin() + 8 * 16000, owner.end(), 0.0f);
    const std::vector<float> remote = bursts(n, 0.0, 9.0, 10.0, 0.1f, 2);
    const std::vector<float> echo = [&] {
        std::vector<float> e(n);
        for (size_t i = 0; i < n; ++i) e[i] = 0.25f * remote[i];
        return e;
    }();
    std::vector<float> mic(n);
    for (size_t i = 0; i < n; ++i) mic[i] = owner[i] + echo[i];
    for (const double gain : {1.0, 0.5}) {
        std::vector<float> cleaned(n);
        for (size_t i = 0; i < n; ++i) cleaned[i] = float(gain) * owner[i] + 0.01f * echo[i];
        const EchoScore::Score score = EchoScore::score(mic, cleaned, owner, remote);
        ASSERT_EQ(score.spans.size(), 4u) << gain;
        for (const EchoScore::Span& span : score.spans) {
            EXPECT_NEAR(span.gainDB, 20 * std::log10(gain), 0.1) << gain;
            EXPECT_NEAR(span.ownerOverEchoDB, 20 * std::log10(0.05 / 0.025), 0.3) << gain;
        }
        EXPECT_EQ(score.cut, gain < 0.6 ? 4 : 0);
        EXPECT_NEAR(score.medianGainDB, 20 * std::log10(gain), 0.1);
        // A hundredth of the echo, 6 dB under the owner's voice: -46 dB against it.
        EXPECT_NEAR(score.leftInDoubleTalkDB, -46.0, 0.5) << gain;
        EXPECT_NEAR(score.leftAloneDB, -40.0, 0.3) << gain;
    }
}

}  // namespace
