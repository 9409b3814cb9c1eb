#include "SpeechActivityMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kRate = 48000;
constexpr int kFrame = 960;  // 20 ms at 48 kHz

// Feeds whole 20 ms frames of a steady level.
void feedFrames(SpeechActivityMeter& meter, float level, int frames) {
    const std::vector<float> squares(size_t(frames) * kFrame, level * level);
    meter.ingest(squares, kRate);
}

SpeechActivityMeter silentHistory() {
    SpeechActivityMeter meter;
    feedFrames(meter, 0, 100);
    return meter;
}

TEST(SpeechActivityMeter, LevelBins) {
    struct Case {
        float level;
        int bin;
    };
    const Case cases[] = {{0.0f, 0}, {1.0f, 127}, {2.0f, 127}, {0.1f, 107}, {1e-9f, 0}, {0.0005f, 60}, {0.0125f, 88}};
    for (const Case& c : cases) EXPECT_EQ(SpeechActivityMeter::bin(c.level), c.bin) << c.level;
}

TEST(SpeechActivityMeter, SteadyToneCountsOneBurstAtItsBin) {
    SpeechActivityMeter meter;
    feedFrames(meter, 0.1f, 7);
    EXPECT_EQ(meter.reading().speechBursts, 0);
    feedFrames(meter, 0.1f, 1);
    EXPECT_EQ(meter.reading().speechBursts, 1);
    feedFrames(meter, 0.1f, 200);
    EXPECT_EQ(meter.reading().speechBursts, 1);
    EXPECT_EQ(meter.histogram()[107], 208);
    EXPECT_NEAR(meter.noiseFloor(), 0.1f, 1e-6);
    EXPECT_NEAR(meter.reading().audioSeconds, 208 * 0.02, 1e-9);
}

TEST(SpeechActivityMeter, DigitalSilenceHasNoFloorAndNoBursts) {
    SpeechActivityMeter meter = silentHistory();
    EXPECT_EQ(meter.histogram()[0], 100);
    EXPECT_EQ(meter.noiseFloor(), 0.0f);
    EXPECT_EQ(meter.reading().speechBursts, 0);
}

TEST(SpeechActivityMeter, BurstsNeedEightFramesAboveTheThresholds) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, int>> runs;  // level, frames
        int bursts;
    };
    const Case cases[] = {
        {"seven frames then quiet", {{0.01f, 7}, {0.0005f, 1}}, 0},
        {"eight frames", {{0.01f, 8}}, 1},
        {"a one-frame dip splits two bursts", {{0.01f, 8}, {0.0005f, 1}, {0.01f, 8}}, 2},
        {"between thresholds, then the enter level", {{0.002f, 9}, {0.01f, 1}}, 1},
        {"between thresholds only", {{0.002f, 20}}, 0},
    };
    for (const Case& c : cases) {
        SpeechActivityMeter meter = silentHistory();
        for (const auto& [level, frames] : c.runs) feedFrames(meter, level, frames);
        EXPECT_EQ(meter.reading().speechBursts, c.bursts) << c.name;
    }
}

TEST(SpeechActivityMeter, FramesSpanBuffersAndRateChangesDropTheFrameInProgress) {
    SpeechActivityMeter meter;
    const std::vector<float> half(480, 0.01f);
    meter.ingest(half, kRate);
    EXPECT_EQ(meter.framesCounted(), 0);
    meter.ingest(half, kRate);
    EXPECT_EQ(meter.framesCounted(), 1);
    meter.ingest(half, kRate);
    meter.ingest(half, 44100);  // the half frame at 48 kHz is dropped
    EXPECT_EQ(meter.framesCounted(), 1);
    EXPECT_NEAR(meter.reading().audioSeconds, 3 * 480 / kRate + 480 / 44100.0, 1e-12);
    meter.ingest({}, kRate);
    meter.ingest(half, 0);
    EXPECT_NEAR(meter.reading().audioSeconds, 3 * 480 / kRate + 480 / 44100.0, 1e-12);
}

TEST(SpeechActivityMeter, MeanSquaresOfSampleLayouts) {
    // Stereo float, interleaved: 0.5 and 0 give 0.125 per frame.
    const float stereo[] = {0.5f, 0.0f, 0.5f, 0.0f};
    const PcmBuffer interleaved =
        PcmBuffer::wrap(AudioFormat{kRate, 2, SampleType::Float32, true}, stereo, sizeof stereo);
    auto squares = SpeechActivityMeter::meanSquares(interleaved);
    ASSERT_TRUE(squares);
    EXPECT_EQ(*squares, (std::vector<float>{0.125f, 0.125f}));

    // The same as two planes.
    float left[] = {0.5f, 0.5f};
    float right[] = {0.0f, 0.0f};
    const PcmBuffer planar = PcmBuffer::view(
        AudioFormat{kRate, 2, SampleType::Float32, false}, 2,
        {{reinterpret_cast<uint8_t*>(left), sizeof left, 1}, {reinterpret_cast<uint8_t*>(right), sizeof right, 1}});
    EXPECT_EQ(*SpeechActivityMeter::meanSquares(planar), (std::vector<float>{0.125f, 0.125f}));

    const int16_t full[] = {32767};
    const PcmBuffer int16 = PcmBuffer::wrap(AudioFormat{kRate, 1, SampleType::Int16, true}, full, sizeof full);
    EXPECT_FLOAT_EQ(SpeechActivityMeter::meanSquares(int16)->front(), 1.0f);

    const PcmBuffer empty = PcmBuffer::wrap(AudioFormat{kRate, 1, SampleType::Int16, true}, full, 0);
    EXPECT_TRUE(SpeechActivityMeter::meanSquares(empty)->empty());
}

TEST(SpeechActivityBox, IgnoresBuffersWithoutSamples) {
    SpeechActivityBox box;
    const int16_t none[1] = {0};
    box.ingest(PcmBuffer::wrap(AudioFormat{kRate, 1, SampleType::Int16, true}, none, 0));
    EXPECT_EQ(box.reading(), SpeechActivityReading{});
    const std::vector<int16_t> tone(kFrame * 10, 3277);
    box.ingest(PcmBuffer::wrap(AudioFormat{kRate, 1, SampleType::Int16, true}, tone.data(), tone.size() * 2));
    EXPECT_EQ(box.reading().speechBursts, 1);
    EXPECT_NEAR(box.reading().audioSeconds, 0.2, 1e-9);
}

}  // namespace
