#include "AudioFixtures.h"
#include "ToolRun.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class AudioFixturesTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(AudioFixturesTest, SineHasTheAskedToneLengthAndFormatInEveryContainer) {
    struct Case {
        const char* name;
        AudioFixtures::Format format;
        double tolerance;  // seconds; lossy coders pad a little
        double rmsTolerance;
        double crossingTolerance;  // AAC adds a little noise at the ends
    };
    const Case cases[] = {
        {"mono.wav", {48000, 1, {}}, 0.0, 0.001, 2},
        {"stereo.wav", {44100, 2, {}}, 0.0, 0.001, 2},
        {"float.wav", {16000, 1, QStringLiteral("pcm_f32le")}, 0.0, 0.0001, 2},
        {"tone.caf", {48000, 1, {}}, 0.0, 0.001, 2},
        {"tone.m4a", {48000, 2, {}}, 0.05, 0.02, 16},
    };
    constexpr double kSeconds = 1.5;
    constexpr double kFrequency = 440.0;
    constexpr double kAmplitude = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = AudioFixtures::sine(file(QString::fromLatin1(c.name)), kFrequency, kAmplitude, kSeconds,
                                                 c.format);
        const auto decoded = AudioFixtures::decode(path);
        EXPECT_EQ(decoded.sampleRate, c.format.sampleRate);
        ASSERT_EQ(decoded.channels, c.format.channels);
        EXPECT_NEAR(decoded.seconds(), kSeconds, c.tolerance + 1e-9);
        EXPECT_NEAR(AudioFixtures::containerSeconds(path), kSeconds, c.tolerance + 0.001);
        for (int channel = 0; channel < decoded.channels; ++channel) {
            EXPECT_NEAR(decoded.rms(channel), kAmplitude / std::sqrt(2.0), c.rmsTolerance);
            EXPECT_NEAR(double(decoded.zeroCrossings(channel)), 2 * kFrequency * kSeconds, c.crossingTolerance);
        }
    }
}

TEST_F(AudioFixturesTest, SilenceIsSilent) {
    const auto decoded = AudioFixtures::decode(AudioFixtures::silence(file(QStringLiteral("quiet.caf")), 0.75));
    EXPECT_EQ(decoded.frames(), 36000);
    EXPECT_EQ(decoded.peak(0), 0.0f);
}

TEST_F(AudioFixturesTest, TwoChannelFilePutsEachSourceOnItsSide) {
    const QString left = AudioFixtures::sine(file(QStringLiteral("left.wav")), 300, 0.4, 1.0);
    // A stereo source is mixed down before it goes to its side.
    const QString right =
        AudioFixtures::sine(file(QStringLiteral("right.caf")), 1000, 0.2, 2.0, {48000, 2, {}});
    const auto decoded = AudioFixtures::decode(AudioFixtures::twoChannel(file(QStringLiteral("both.wav")), left, right));
    ASSERT_EQ(decoded.channels, 2);
    EXPECT_NEAR(decoded.seconds(), 1.0, 1e-9);  // the shorter source
    EXPECT_NEAR(double(decoded.zeroCrossings(0)), 600, 4);
    EXPECT_NEAR(double(decoded.zeroCrossings(1)), 2000, 4);
    EXPECT_NEAR(decoded.rms(0), 0.4 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(decoded.rms(1), 0.2 / std::sqrt(2.0), 0.01);
}

TEST_F(AudioFixturesTest, SpeechIsAudibleInTheAskedFormat) {
    const auto decoded = AudioFixtures::decode(AudioFixtures::speech(
        file(QStringLiteral("speech.wav")), QStringLiteral("-- Meet at ten, then call Anna back."), {16000, 1, {}}));
    EXPECT_EQ(decoded.sampleRate, 16000);
    EXPECT_GT(decoded.seconds(), 1.0);
    EXPECT_GT(decoded.rms(0), 0.01);
}

TEST_F(AudioFixturesTest, FailuresNameTheCommandAndItsComplaint) {
    const QString unwritable = file(QStringLiteral("no-such-folder/tone.wav"));
    try {
        AudioFixtures::sine(unwritable, 440, 0.5, 0.1);
        FAIL() << "no error";
    } catch (const ToolRun::Error& error) {
        EXPECT_TRUE(error.sentence().startsWith(QStringLiteral("ffmpeg "))) << error.what();
        EXPECT_TRUE(error.sentence().contains(unwritable)) << error.what();
        EXPECT_TRUE(error.sentence().contains(QStringLiteral("No such file or directory"))) << error.what();
    }
    EXPECT_THROW(AudioFixtures::decode(file(QStringLiteral("missing.wav"))), ToolRun::Error);
}

}  // namespace
