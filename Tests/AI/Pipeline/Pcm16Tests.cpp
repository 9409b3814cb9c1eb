#include "Pcm16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Pcm16, FloatsRoundToTheNearestStepAndClipToTheRange) {
    const struct {
        float value;
        int16_t sample;
    } cases[] = {{0.0f, 0},
                 {-0.0f, 0},
                 {0.5f, 16384},
                 {-0.5f, -16384},
                 {3.4f / 32768.0f, 3},
                 {-3.6f / 32768.0f, -4},
                 {1e-7f, 0},
                 {1.0f, 32767},
                 {-1.0f, -32768},
                 {7.5f, 32767},
                 {-7.5f, -32768},
                 {std::numeric_limits<float>::infinity(), 32767},
                 {-std::numeric_limits<float>::infinity(), -32768},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(Pcm16::fromFloat(c.value), c.sample) << c.value;
}

TEST(Pcm16, EverySampleSurvivesTheWayToFloatAndBack) {
    for (int s = -32768; s <= 32767; ++s) {
        const float value = Pcm16::toFloat(int16_t(s));
        ASSERT_GE(value, -1.0f);
        ASSERT_LT(value, 1.0f);
        ASSERT_EQ(Pcm16::fromFloat(value), s);
    }
}

TEST(Pcm16, NarrowingGivesUpTheFloatsAndWideningGivesThemBackWithinAHalfStep) {
    std::vector<float> samples;
    for (int i = 0; i < 1000; ++i) samples.push_back(0.8f * std::sin(float(i) * 0.05f));
    const std::vector<float> original = samples;
    const std::vector<int16_t> narrow = Pcm16::narrowed(std::move(samples));
    EXPECT_EQ(samples.capacity(), 0u);  // NOLINT(bugprone-use-after-move): freed, not kept
    ASSERT_EQ(narrow.size(), original.size());
    const std::vector<float> wide = Pcm16::widened(narrow);
    ASSERT_EQ(wide.size(), original.size());
    for (size_t i = 0; i < wide.size(); ++i) EXPECT_NEAR(wide[i], original[i], 0.5f / 32768.0f) << i;
    EXPECT_TRUE(Pcm16::narrowed({}).empty());
    EXPECT_TRUE(Pcm16::widened({}).empty());
}

}  // namespace
