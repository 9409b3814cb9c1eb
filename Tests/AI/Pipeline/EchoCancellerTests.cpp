#include "AudioFixtures.h"
#include "ChannelFile.h"
#include "CallPipeline.h"
#include "EchoCanceller.h"
#include "Pcm16.h"
#include "Signals.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(EchoCanceller, BleedFindsTheLagWithinTheSearchAndNeedsEnoughAudio) {
    const struct {
        size_t n;
        long delay;  // of the reference inside the channel
        std::optional<int> lag;
    } cases[] = {
        {35201, 800, std::nullopt},  // window of 16,000: too short
        {35202, 800, 800},           // window of 16,001
        {36000, -800, -800},
        {36000, 9600, 9600},
        {36000, -9600, -9600},
        {36000, 0, 0},
    };
    for (const auto& c : cases) {
        const std::vector<float> ref = Signals::noise(c.n, 0.1f, 7);
        // Where nothing of the reference arrives the channel carries other noise.
        const std::vector<float> mic =
            Signals::plus(Signals::shifted(ref, c.delay, c.n), Signals::noise(c.n, 0.001f, 8));
        const auto estimate = EchoCanceller::bleed(mic, ref);
        ASSERT_EQ(estimate.has_value(), c.lag.has_value()) << c.n << " " << c.delay;
        if (!estimate) continue;
        EXPECT_EQ(estimate->lag, *c.lag) << c.n << " " << c.delay;
        EXPECT_GT(estimate->corr, 0.95f) << c.delay;
        EXPECT_LE(estimate->corr, 1.0f) << c.delay;
    }
}

TEST(EchoCanceller, BleedOfASilentOrUnrelatedReference) {
    const size_t n = 36000;
    const std::vector<float> mic = Signals::noise(n, 0.1f, 1);
    EXPECT_FALSE(EchoCanceller::bleed(mic, std::vector<float>(n, 0.0f)));

    // A delay past the search is not found: the best lag is a chance one.
    const std::vector<float> ref = Signals::noise(n, 0.1f, 2);
    const auto beyond = EchoCanceller::bleed(Signals::shifted(ref, 9700, n), ref);
    ASSERT_TRUE(beyond);
    EXPECT_NE(beyond->lag, 9700);
    EXPECT_LT(beyond->corr, 0.15f);
}

TEST(EchoCanceller, FilterLeavesTheFirst511SamplesAndAdaptsOnlyWithAFullReference) {
    // A reference loud from its first sample: nothing before sample 0 is read
    // (the sanitizer build checks), and the start of the channel stays as it is.
    const size_t n = 4000;
    const std::vector<float> x = Signals::noise(n, 0.9f, 3);
    const std::vector<float> mic = Signals::plus(Signals::shifted(x, 0, n, 0.5f), Signals::noise(n, 0.01f, 4));
    const std::vector<float> out = EchoCanceller::nlms(mic, x);
    ASSERT_EQ(out.size(), n);
    for (size_t i = 0; i < 511; ++i) ASSERT_EQ(out[i], mic[i]) << i;
    for (float s : out) ASSERT_TRUE(std::isfinite(s));
    // Sample 511 is filtered with weights that have not moved yet.
    EXPECT_EQ(out[511], mic[511]);
    double tailIn = 0, tailOut = 0;
    for (size_t i = n - 1000; i < n; ++i) {
        tailIn += double(mic[i]) * mic[i];
        tailOut += double(out[i]) * out[i];
    }
    EXPECT_GT(10 * std::log10(tailIn / tailOut), 15.0);

    EXPECT_TRUE(EchoCanceller::nlms({}, x).empty());
    EXPECT_EQ(EchoCanceller::nlms(mic, std::vector<float>(100, 0.5f)).size(), 100u);
}

TEST(EchoCanceller, EnhancementCountsOnlyBlocksWhereTheReferenceIsActive) {
    const std::vector<float> mic(3200, 0.1f);
    std::vector<float> cleaned(3200, 0.01f);
    std::vector<float> x(3200, 0.0f);
    std::fill(x.begin(), x.begin() + 1600, 0.02f);  // power 4e-4: counts; the second block does not
    std::fill(cleaned.begin() + 1600, cleaned.end(), 1.0f);
    EXPECT_NEAR(EchoCanceller::erleDB(mic, cleaned, x), 20.0f, 1e-3f);
    EXPECT_EQ(EchoCanceller::erleDB(std::vector<float>(1599, 0.1f), cleaned, x), 0.0f);
    EXPECT_EQ(EchoCanceller::erleDB(mic, cleaned, std::vector<float>(3200, 0.01f)), 0.0f);  // power 1e-4 exactly
}

TEST(EchoCanceller, ProcessEdges) {
    const std::vector<float> ref = Signals::noise(80001, 0.1f, 11);
    const auto withBleed = [&](size_t n) {
        return Signals::plus(Signals::shifted(ref, 800, n, 0.5f), Signals::noise(n, 0.01f, 12));
    };
    const std::vector<float> quiet = Signals::noise(80001, 0.004f, 13);  // mean power under 1e-4 everywhere
    const struct {
        const char* name;
        std::vector<float> mic;
        std::vector<float> ref;
        float minimum;
        bool result;
        bool applied;
    } cases[] = {
        {"80,000 samples", withBleed(80000), std::vector<float>(ref.begin(), ref.begin() + 80000), 1.0f, false, false},
        {"80,001 samples", withBleed(80001), ref, 1.0f, true, true},
        {"silent channel", std::vector<float>(80001, 0.0005f), ref, 1.0f, false, false},
        {"silent reference", withBleed(80001), std::vector<float>(80001, -0.001f), 1.0f, false, false},
        {"unrelated", Signals::noise(80001, 0.1f, 14), ref, 1.0f, false, false},
        {"quiet reference", Signals::plus(Signals::shifted(quiet, 800, 80001), Signals::noise(80001, 0.001f, 15)), quiet,
         1.0f, true, false},
        {"high minimum", withBleed(80001), ref, 60.0f, true, false},
    };
    for (const auto& c : cases) {
        const auto result = EchoCanceller::process(c.mic, c.ref, c.minimum);
        ASSERT_EQ(result.has_value(), c.result) << c.name;
        if (!result) continue;
        EXPECT_EQ(result->applied, c.applied) << c.name;
        EXPECT_EQ(result->lag, 800) << c.name;
        if (!c.applied) {
            EXPECT_EQ(result->cleaned, c.mic) << c.name;
        }
        if (std::string(c.name) == "quiet reference") {
            EXPECT_EQ(result->erleDB, 0.0f);
        }
    }
}

TEST(EchoCanceller, AnEnhancementEqualToTheMinimumIsAppliedAndLengthsFollowTheReference) {
    const size_t n = 90000;
    const std::vector<float> ref = Signals::noise(n - 5000, 0.1f, 21);  // shorter than the channel
    const std::vector<float> mic = Signals::plus(Signals::shifted(ref, -300, n, 0.3f), Signals::noise(n, 0.01f, 22));
    const auto measured = EchoCanceller::process(mic, ref, -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->lag, -300);
    EXPECT_TRUE(measured->applied);
    EXPECT_EQ(measured->cleaned.size(), ref.size());
    EXPECT_GT(measured->erleDB, 5.0f);  // the channel's own noise sets the ceiling near 10 dB

    const auto equal = EchoCanceller::process(mic, ref, measured->erleDB);
    ASSERT_TRUE(equal);
    EXPECT_TRUE(equal->applied);
    const auto above = EchoCanceller::process(mic, ref, std::nextafter(measured->erleDB, 100.0f));
    ASSERT_TRUE(above);
    EXPECT_FALSE(above->applied);
    EXPECT_EQ(above->cleaned.size(), n);
}

TEST(EchoCanceller, SpeechLeakingIntoTheMicrophoneIsRemoved) {
    QTemporaryDir dir;
    const AudioFixtures::Decoded speech = AudioFixtures::decode(AudioFixtures::speech(
        dir.filePath("remote.wav"),
        QStringLiteral("The quarterly numbers came in this morning and they look better than we feared. "
                       "Can you send the summary to the whole team before Friday?"),
        {16000, 1, {}}));
    const size_t n = speech.samples.size() + 4000;
    ASSERT_GT(n, 80001u);
    const std::vector<float> mic =
        Signals::plus(Signals::shifted(speech.samples, 1920, n, 0.25f), Signals::noise(n, 0.0003f, 31));
    const auto result = EchoCanceller::process(mic, speech.samples, 1.0f);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->lag, 1920, 2);
    EXPECT_GT(result->corr, 0.9f);
    EXPECT_TRUE(result->applied);
    EXPECT_GT(result->erleDB, 10.0f);
}

TEST(EchoCanceller, SystemDirectionIsRefusedOnlyWhenTheMicrophoneLeads) {
    const struct {
        std::optional<int> lag;
        bool allowed;
    } cases[] = {{std::nullopt, true}, {0, true}, {5, true}, {-1, false}, {-9600, false}};
    for (const auto& c : cases) EXPECT_EQ(EchoCanceller::systemCancellationAllowed(c.lag), c.allowed);
}

}  // namespace

namespace {

TEST(EchoCanceller, ShiftedFilteringMatchesAnAlignedCopyOfTheReference) {
    const size_t n = 40000;
    const std::vector<float> ref = Signals::noise(n + 300, 0.3f, 11);
    for (int lag : {0, 37, -37, 20000, -20000}) {
        std::vector<float> aligned(n, 0.0f);
        for (size_t i = 0; i < n; ++i) {
            const long long at = (long long)i - lag;
            if (at >= 0 && at < (long long)n) aligned[i] = ref[size_t(at)];
        }
        const std::vector<float> mic = Signals::plus(Signals::shifted(aligned, 0, n, 0.5f), Signals::noise(n, 0.01f, 12));
        const std::vector<float> expected = EchoCanceller::nlms(mic, aligned);
        const std::vector<float> shifted = EchoCanceller::nlmsShifted(mic, ref, lag, n);
        EXPECT_EQ(shifted, expected) << lag;
        EXPECT_EQ(EchoCanceller::erleShifted(mic, shifted, ref, lag, n), EchoCanceller::erleDB(mic, expected, aligned)) << lag;
    }
}

}  // namespace

namespace {

double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < to; ++i) ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

double powerDB(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return 10 * std::log10(sum / double(to - from) + 1e-20);
}

// A far-end voice leaking into the microphone 0.12 s late at -12 dB, and the
// owner speaking over the second half of it.
class EchoDoubleTalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QTemporaryDir dir;
        far = AudioFixtures::decode(AudioFixtures::speech(
                                        dir.filePath("far.wav"),
                                        QStringLiteral("We moved the launch to the second week of March because the "
                                                       "printing house needs more time for the new catalogue pages."),
                                        {16000, 1, {}}, QStringLiteral("en-gb+f3")))
                  .samples;
        const std::vector<float> owner =
            AudioFixtures::decode(AudioFixtures::speech(dir.filePath("near.wav"),
                                                        QStringLiteral("Hold on, which pages are still missing?"),
                                                        {16000, 1, {}}, QStringLiteral("en-us")))
                .samples;
        farLength = far.size();
        n = far.size() + 8000;
        far.resize(n, 0.0f);  // both channels of a call are equally long
        nearFrom = farLength / 2;
        nearTo = std::min(n, nearFrom + owner.size());
        near = Signals::shifted(owner, long(nearFrom), n, 0.8f);
        mic = Signals::plus(Signals::plus(Signals::shifted(far, 1920, n, 0.25f), near), Signals::noise(n, 0.0003f, 41));
    }
    static inline std::vector<float> far, near, mic;
    static inline size_t n = 0, nearFrom = 0, nearTo = 0, farLength = 0;
};

TEST_F(EchoDoubleTalk, TheOwnersVoiceSurvivesAndTheEchoAloneIsRemovedDeeply) {
    ASSERT_GT(n, 80001u);
    // The owner's voice, 10 dB above the echo over half of it, stays in the
    // output and would read as echo left over every block the far end is in.
    // Judged where the far end speaks alone, the pass is applied at the
    // call's minimum.
    const auto result = EchoCanceller::process(mic, far, 1.0f);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->applied) << result->erleDB;
    EXPECT_NEAR(result->lag, 1920, 2);
    EXPECT_GT(result->erleDB, 10.0f);
    EXPECT_LT(EchoCanceller::erleDB(mic, result->cleaned, Signals::shifted(far, 1920, n)), result->erleDB - 5.0f);
    // Over the owner's words the output is the owner's voice, not a filter
    // pulled off the echo path by it.
    EXPECT_GT(correlation(result->cleaned, near, nearFrom, nearTo), 0.9);
    // Where the far end speaks alone (its first half, after the filter has
    // had a second to converge) the echo is gone.
    const size_t from = 1920 + 16000, to = nearFrom;
    ASSERT_GT(to, from + 16000);
    EXPECT_GT(powerDB(mic, from, to) - powerDB(result->cleaned, from, to), 25.0);
    // Until a frame of the residual stage (512 samples) before anything is
    // heard, and from the end of the room's sound (half a second) after the
    // far end ends, the channel is untouched.
    ASSERT_EQ(result->cleaned.size(), n);
    for (size_t i = 0; i < 1920 - 512; ++i) ASSERT_EQ(result->cleaned[i], mic[i]) << i;
    for (size_t i = std::max(1920 + farLength + 8000, nearTo); i < n; ++i) ASSERT_EQ(result->cleaned[i], mic[i]) << i;
}

TEST_F(EchoDoubleTalk, DoubleTalkFreezesAdaptationAndMarksNoBlockForTheResidualStage) {
    const float gain = EchoCanceller::echoPathGain(mic, far, 1920, n);
    EXPECT_NEAR(gain, 0.25f, 0.03f);
    std::vector<bool> alone;
    const std::vector<float> frozen = EchoCanceller::filtered(mic, far, 1920, n, 1.5f * gain, &alone);
    ASSERT_EQ(alone.size(), (n + 159) / 160);
    // Hardly a block where the owner is the louder voice is taken for echo alone.
    const std::vector<float> echo = Signals::shifted(far, 1920, n, 0.25f);
    size_t spoken = 0, taken = 0;
    for (size_t b = nearFrom / 160; b < nearTo / 160; ++b) {
        double level = 0, echoLevel = 0;
        for (size_t i = b * 160; i < (b + 1) * 160; ++i) {
            level = std::max(level, double(std::fabs(near[i])));
            echoLevel = std::max(echoLevel, double(std::fabs(echo[i])));
        }
        if (level < 0.05 || level < echoLevel) continue;
        ++spoken;
        taken += alone[b];
    }
    ASSERT_GT(spoken, 30u);
    EXPECT_LT(double(taken), 0.15 * double(spoken)) << taken << " of " << spoken;
    // Blocks of far-end speech alone are marked.
    size_t marked = 0;
    for (size_t b = (1920 + 16000) / 160; b < nearFrom / 160; ++b) marked += alone[b];
    EXPECT_GT(double(marked), 0.5 * double(nearFrom - 1920 - 16000) / 160);
    // Without the detector the owner's voice pulls the filter off: what is kept of it is worse.
    const std::vector<float> free = EchoCanceller::nlmsShifted(mic, far, 1920, n);
    EXPECT_GT(correlation(frozen, near, nearFrom, nearTo), correlation(free, near, nearFrom, nearTo));
}

// The owner talks, and the remote side answers before the owner is done:
// its voice starts at a share of the owner's turn and leaks into the
// microphone 60 ms late at -10 dB. However much the two overlap, the pass is
// judged where the far end speaks alone, applied, and keeps the owner's voice.
TEST_F(EchoDoubleTalk, APassIsAppliedAtEveryOverlap) {
    QTemporaryDir dir;
    const std::vector<float> owner =
        AudioFixtures::decode(AudioFixtures::speech(dir.filePath("owner.wav"),
                                                    QStringLiteral("I read the draft this morning and I still have a "
                                                                   "few questions about the schedule for the spring."),
                                                    {16000, 1, {}}, QStringLiteral("en-us")))
            .samples;
    const size_t ownerFrom = 8000;
    for (const double share : {0.2, 0.4, 0.6, 0.8}) {
        const size_t farFrom = ownerFrom + size_t(share * double(owner.size()));
        const size_t length = farFrom + farLength + 16000;
        const std::vector<float> remote = Signals::shifted(far, long(farFrom), length);
        const std::vector<float> voice = Signals::shifted(owner, long(ownerFrom), length, 0.8f);
        const std::vector<float> channel = Signals::plus(
            Signals::plus(Signals::shifted(remote, 960, length, 0.316f), voice), Signals::noise(length, 0.0003f, 43));
        const auto result = EchoCanceller::process(channel, remote, 1.0f);
        ASSERT_TRUE(result) << share;
        EXPECT_TRUE(result->applied) << share << ": " << result->erleDB;
        EXPECT_NEAR(result->lag, 960, 2) << share;
        EXPECT_GT(result->erleDB, 10.0f) << share;
        // Where both speak, the output is the owner's voice.
        const size_t bothTo = std::min(ownerFrom + owner.size(), farFrom + farLength);
        EXPECT_GT(correlation(result->cleaned, voice, farFrom + 960, bothTo), 0.85) << share;
    }
}

TEST(EchoCanceller, AnEchoUnderTheChannelsOwnNoiseIsKeptAsRecorded) {
    // The echo is there all along, but under steady noise of the channel's
    // own at ten times its power: the filter never hears the reference alone,
    // removes nothing, and the pass is refused for removing too little.
    const size_t n = 8 * 16000;
    const std::vector<float> ref = Signals::noise(n, 0.1f, 61);
    const std::vector<float> drowned =
        Signals::plus(Signals::shifted(ref, 800, n, 0.25f), Signals::noise(n, 0.25f * 0.1f * std::sqrt(10.0f), 64));
    const auto result = EchoCanceller::process(drowned, ref, 1.0f);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->lag, 800);
    EXPECT_FALSE(result->applied) << result->erleDB;
    EXPECT_GE(result->erleDB, 0.0f);
    EXPECT_LT(result->erleDB, 1.0f);
    EXPECT_EQ(result->cleaned, drowned);
}

TEST(EchoCanceller, EchoPathGainFollowsTheLeakOfTheMovedReference) {
    const std::vector<float> ref = Signals::noise(40000, 0.2f, 51);
    const struct {
        int lag;
        float gain;
    } cases[] = {{800, 0.5f}, {-300, 0.3f}, {0, -0.4f}};
    for (const auto& c : cases) {
        const std::vector<float> mic = Signals::plus(Signals::shifted(ref, c.lag, 40000, c.gain), Signals::noise(40000, 0.01f, 52));
        EXPECT_NEAR(EchoCanceller::echoPathGain(mic, ref, c.lag, 40000), std::fabs(c.gain), 0.02f) << c.lag;
    }
    EXPECT_EQ(EchoCanceller::echoPathGain(ref, std::vector<float>(40000, 0.0f), 0, 40000), 0.0f);
}

// A spoken remote voice and a microphone it leaks into `lag` samples later,
// over faint noise, both at 16 bits as a call run holds them.
struct SixteenBitCall {
    std::vector<int16_t> ref;
    std::vector<int16_t> mic;
};

SixteenBitCall sixteenBitCall(const QTemporaryDir& dir, const QString& words, int lag, unsigned seed) {
    const AudioFixtures::Decoded speech =
        AudioFixtures::decode(AudioFixtures::speech(dir.filePath("remote.wav"), words, {16000, 1, {}}));
    const size_t n = speech.samples.size() + 4000;
    return {Pcm16::narrowed(std::vector<float>(speech.samples)),
            Pcm16::narrowed(Signals::plus(Signals::shifted(speech.samples, lag, n, 0.3f), Signals::noise(n, 0.0005f, seed)))};
}

// Each sample within two steps of the float one rounded, but for at most
// one in 200 within eight.
void expectRoundedFrom(const std::vector<int16_t>& samples, const std::vector<float>& floats) {
    ASSERT_EQ(samples.size(), floats.size());
    size_t further = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int step = std::abs(samples[i] - Pcm16::fromFloat(floats[i]));
        ASSERT_LE(step, 8) << i;
        further += step > 2;
    }
    EXPECT_LE(further, samples.size() / 200);
}

// A call run holds its channels at 16 bits. On floats that are exactly those
// samples the canceller finds the same bleed and filter, and its cleaned
// channel is the float one rounded to 16 bits, within the two steps that the
// residual stage may add: it works from the filter's rounded samples and
// rounds again. Where what the filter left is as faint as the channel's
// noise, the stage's gain there is steep, and that rounding may move a
// sample further: a few steps, under -70 dBFS, on few samples.
TEST(EchoCanceller, SixteenBitChannelsAreCleanedAsTheirExactFloatsAre) {
    QTemporaryDir dir;
    const auto [ref, mic] = sixteenBitCall(
        dir,
        QStringLiteral("Before the launch we should check the shipping costs and the hiring plan once more, "
                       "and ask the landlord whether the new office lease can wait until the end of June."),
        1200, 41);
    const size_t n = mic.size();
    ASSERT_GT(n, 80001u);
    const std::vector<float> refFloats = Pcm16::widened(ref);
    const std::vector<float> micFloats = Pcm16::widened(mic);

    const auto bleed = EchoCanceller::bleed(mic, ref);
    const auto floatBleed = EchoCanceller::bleed(micFloats, refFloats);
    ASSERT_TRUE(bleed && floatBleed);
    EXPECT_EQ(bleed->lag, floatBleed->lag);
    EXPECT_EQ(bleed->corr, floatBleed->corr);

    for (const float minimum : {1.0f, 1000.0f}) {  // applied, and refused
        const auto result = EchoCanceller::process(mic, ref, minimum);
        const auto floats = EchoCanceller::process(micFloats, refFloats, minimum);
        ASSERT_TRUE(result && floats);
        EXPECT_EQ(result->lag, floats->lag);
        EXPECT_EQ(result->corr, floats->corr);
        EXPECT_NEAR(result->erleDB, floats->erleDB, 0.05f);
        EXPECT_EQ(result->applied, floats->applied);
        ASSERT_EQ(result->cleaned.size(), floats->cleaned.size());
        expectRoundedFrom(result->cleaned, floats->cleaned);
        if (!result->applied) {
            EXPECT_EQ(result->cleaned, mic);
        }
    }
    EXPECT_FALSE(EchoCanceller::process(std::vector<int16_t>(n, 0), ref, 1.0f));  // a silent channel
    EXPECT_FALSE(EchoCanceller::process(std::vector<int16_t>(mic.begin(), mic.begin() + 80000),
                                        std::vector<int16_t>(ref.begin(), ref.begin() + 80000), 1.0f));

    // The call run's cleaning of both channels decides as on the floats.
    const CallPipeline::BasicEchoCleaning<int16_t> cleaning = CallPipeline::cancelEchoes(mic, ref);
    const CallPipeline::EchoCleaning floatCleaning = CallPipeline::cancelEchoes(micFloats, refFloats);
    ASSERT_TRUE(cleaning.micResult && floatCleaning.micResult);
    EXPECT_TRUE(cleaning.micResult->applied);
    EXPECT_TRUE(cleaning.micResult->cleaned.empty());
    EXPECT_EQ(cleaning.sysAllowed, floatCleaning.sysAllowed);
    EXPECT_EQ(cleaning.sysTimingRefused, floatCleaning.sysTimingRefused);
    EXPECT_EQ(cleaning.sysResult.has_value(), floatCleaning.sysResult.has_value());
    ASSERT_EQ(cleaning.mic.size(), floatCleaning.mic.size());
    expectRoundedFrom(cleaning.mic, floatCleaning.mic);
    ASSERT_EQ(cleaning.sys.size(), floatCleaning.sys.size());
    expectRoundedFrom(cleaning.sys, floatCleaning.sys);
}

ChannelFile onDisk(const std::vector<int16_t>& samples, const QString& folder) {
    ChannelFile file(folder);
    file.append(std::span<const int16_t>(samples));
    return file;
}

std::vector<int16_t> contents(const ChannelFile& file) {
    std::vector<int16_t> out;
    file.read(0, file.size(), out);
    return out;
}

// A call run keeps its channels on disk and the canceller reads them a block
// at a time: it decides and cleans exactly as on the same samples in memory,
// both ways round and through the run's cleaning of both channels.
TEST(EchoCanceller, ChannelsOnDiskAreCleanedExactlyAsInMemory) {
    QTemporaryDir dir;
    const auto [ref, mic] = sixteenBitCall(
        dir,
        QStringLiteral("Could you send me the spreadsheet with the hiring forecast and the contract for the new "
                       "office before the meeting on Friday, because the board asked for a new plan."),
        900, 43);
    const size_t n = mic.size();
    ASSERT_GT(n, 80001u);
    const QString folder = dir.filePath(QStringLiteral("channels"));
    const ChannelFile micFile = onDisk(mic, folder), refFile = onDisk(ref, folder);

    const struct {
        const std::vector<int16_t>& channel;
        const std::vector<int16_t>& reference;
        const ChannelFile& channelFile;
        const ChannelFile& referenceFile;
    } directions[] = {{mic, ref, micFile, refFile}, {ref, mic, refFile, micFile}};
    for (const auto& d : directions) {
        const auto bleed = EchoCanceller::bleed(d.channel, d.reference);
        const auto fileBleed = EchoCanceller::bleed(d.channelFile, d.referenceFile);
        ASSERT_EQ(bleed.has_value(), fileBleed.has_value());
        if (bleed) {
            EXPECT_EQ(bleed->lag, fileBleed->lag);
            EXPECT_EQ(bleed->corr, fileBleed->corr);
        }
        for (const float minimum : {1.0f, 1000.0f}) {  // applied, and refused
            const auto memory = EchoCanceller::process(d.channel, d.reference, minimum);
            const auto file = EchoCanceller::process(d.channelFile, d.referenceFile, minimum);
            ASSERT_EQ(memory.has_value(), file.has_value());
            if (!memory) continue;
            EXPECT_EQ(memory->lag, file->lag);
            EXPECT_EQ(memory->corr, file->corr);
            EXPECT_EQ(memory->erleDB, file->erleDB);
            EXPECT_EQ(memory->applied, file->applied);
            EXPECT_EQ(file->cleaned.has_value(), file->applied);
            if (file->cleaned) {
                EXPECT_EQ(contents(*file->cleaned), memory->cleaned);
            }
        }
    }
    const auto applied = EchoCanceller::process(micFile, refFile, 1.0f);
    ASSERT_TRUE(applied && applied->applied);
    EXPECT_FALSE(EchoCanceller::process(onDisk(std::vector<int16_t>(n, 0), folder), refFile, 1.0f));  // a silent channel

    const CallPipeline::BasicEchoCleaning<int16_t> memory = CallPipeline::cancelEchoes(mic, ref);
    const CallPipeline::EchoCleaningOf<ChannelFile> file =
        CallPipeline::cancelEchoes(onDisk(mic, folder), onDisk(ref, folder));
    ASSERT_TRUE(memory.micResult && file.micResult);
    EXPECT_EQ(file.micResult->applied, memory.micResult->applied);
    EXPECT_EQ(file.micResult->erleDB, memory.micResult->erleDB);
    EXPECT_EQ(file.sysAllowed, memory.sysAllowed);
    EXPECT_EQ(file.sysTimingRefused, memory.sysTimingRefused);
    EXPECT_EQ(file.sysResult.has_value(), memory.sysResult.has_value());
    EXPECT_EQ(contents(file.mic), memory.mic);
    EXPECT_EQ(contents(file.sys), memory.sys);
}

}  // namespace
