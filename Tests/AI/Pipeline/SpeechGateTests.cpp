#include "SpeechGate.h"

#include <gtest/gtest.h>

namespace {

using SpeechGate::Region;

// A channel of `frames` silent frames with the given frames set to a constant level.
std::vector<float> framesAt(long frames, const std::vector<std::pair<std::pair<long, long>, float>>& spans) {
    std::vector<float> samples(size_t(frames * SpeechGate::frameSamples), 0.0f);
    for (const auto& [span, level] : spans) {
        for (long f = span.first; f <= span.second; ++f) {
            std::fill_n(samples.begin() + f * SpeechGate::frameSamples, SpeechGate::frameSamples, level);
        }
    }
    return samples;
}

TEST(SpeechGate, FrameLevelsAreWholeFramesOnly) {
    const struct {
        size_t samples;
        size_t levels;
    } cases[] = {{0, 0}, {319, 0}, {320, 1}, {640, 2}, {700, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechGate::frameLevels(std::vector<float>(c.samples, 0.5f)).size(), c.levels) << c.samples;
        EXPECT_TRUE(c.samples >= 320 || SpeechGate::regions(std::vector<float>(c.samples, 0.5f)).empty());
    }
    std::vector<float> sine(640);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = float(std::sin(2 * M_PI * 1000.0 * double(i) / 16000.0));
    for (float level : SpeechGate::frameLevels(sine)) EXPECT_NEAR(level, 0.7071f, 1e-3f);
}

TEST(SpeechGate, FloorAndThresholds) {
    EXPECT_EQ(SpeechGate::noiseFloor({}), 0.0f);
    EXPECT_EQ(SpeechGate::noiseFloor({5, 1, 4, 2, 3}), 1.0f);
    std::vector<float> levels;
    for (int i = 0; i < 20; ++i) levels.push_back(float(19 - i));
    EXPECT_EQ(SpeechGate::noiseFloor(levels), 2.0f);  // index 20 / 10

    const struct {
        float floor;
        float enter;
    } cases[] = {{0.0f, 0.00316f}, {0.0005f, 0.00316f}, {0.002f, 0.002f * 3.981072f}, {0.01f, 0.0316f}};
    for (const auto& c : cases) {
        const SpeechGate::Thresholds t = SpeechGate::thresholds(c.floor);
        EXPECT_FLOAT_EQ(t.enter, c.enter) << c.floor;
        EXPECT_FLOAT_EQ(t.exit, c.enter * 0.5011872f) << c.floor;
    }
    const SpeechGate::Thresholds silent = SpeechGate::thresholds(SpeechGate::frameLevels(std::vector<float>(3200, 0)));
    EXPECT_NEAR(silent.exit, 0.001584f, 1e-6f);
    EXPECT_TRUE(SpeechGate::regions(std::vector<float>(32000, 0.0f)).empty());
}

TEST(SpeechGate, RegionsFromFrames) {
    const float loud = 0.1f;
    const float middle = 0.0025f;  // between exit and enter of a silent channel
    const struct {
        const char* name;
        long frames;
        std::vector<std::pair<std::pair<long, long>, float>> spans;
        std::vector<Region> regions;
    } cases[] = {
        {"one loud frame", 200, {{{100, 100}, loud}}, {{100 * 320 - 4000, 100 * 320 + 4320}}},
        {"at the start", 200, {{{0, 0}, loud}}, {{0, 4320}}},
        {"at the end", 200, {{{199, 199}, loud}}, {{199 * 320 - 4000, 200 * 320}}},
        {"middle level never starts", 200, {{{50, 80}, middle}}, {}},
        {"14 quiet frames keep the region", 300,
         {{{100, 109}, loud}, {{124, 133}, middle}}, {{100 * 320 - 4000, 134 * 320 + 4000}}},
        {"the 15th closes it", 300,
         {{{100, 109}, loud}, {{125, 134}, middle}}, {{100 * 320 - 4000, 110 * 320 + 4000}}},
        {"padded gap of 10,880 merges", 300,
         {{{100, 100}, loud}, {{160, 160}, loud}}, {{100 * 320 - 4000, 160 * 320 + 4320}}},
        {"padded gap of 11,200 stays apart", 300,
         {{{100, 100}, loud}, {{161, 161}, loud}},
         {{100 * 320 - 4000, 100 * 320 + 4320}, {161 * 320 - 4000, 161 * 320 + 4320}}},
        {"cut short by the edges", 6, {{{2, 2}, loud}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeechGate::regions(framesAt(c.frames, c.spans)), c.regions) << c.name;
    }
}

TEST(SpeechGate, FractionAndSecondsOfSpeech) {
    EXPECT_EQ(SpeechGate::speechFraction({{0, 100}}, 0), 0.0f);
    EXPECT_EQ(SpeechGate::speechFraction({}, 100), 0.0f);
    EXPECT_FLOAT_EQ(SpeechGate::speechFraction({{0, 100}, {300, 400}}, 1000), 0.2f);

    const std::vector<float> levels(100, 0.5f);
    const struct {
        float from;
        float to;
        float seconds;
    } cases[] = {
        {0.00f, 0.03f, 0.04f}, {0.10f, 0.04f, 0.0f}, {-1.0f, 0.1f, 0.1f},
        {1.9f, 50.0f, 0.1f},   {3.0f, 4.0f, 0.0f},   {0.0f, 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(SpeechGate::speechSeconds(levels, 0.1f, c.from, c.to), c.seconds) << c.from << "-" << c.to;
    }
    EXPECT_EQ(SpeechGate::speechSeconds(levels, 0.6f, 0.0f, 2.0f), 0.0f);
    EXPECT_EQ(SpeechGate::speechSeconds({}, 0.1f, 0.0f, 2.0f), 0.0f);
}

}  // namespace
