// Mixing the two channel files and measuring a channel's level with the real
// ffmpeg, on small generated files.
#include "AudioFixtures.h"
#include "CallRoadFixture.h"
#include "ChildProcess.h"
#include "RecordingSession.h"
#include "SettingsSandbox.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Frequency of one channel from its zero crossings over the seconds that carry the tone.
double frequency(const AudioFixtures::Decoded& d, int channel, double toneSeconds) {
    return double(d.zeroCrossings(channel)) / 2.0 / toneSeconds;
}

class ChannelMixing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        AudioFixtures::sine(path("mic.caf"), 440, 0.3, 2.0, {48000, 1, QStringLiteral("pcm_s16le")});
        AudioFixtures::sine(path("system.caf"), 1000, 0.3, 3.0, {48000, 2, QStringLiteral("pcm_f32le")});
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
    SettingsSandbox settings;
};

TEST_F(ChannelMixing, MicrophoneLeftSystemRightAacAt48k) {
    struct Case {
        const char* name;
        const char* mic;
        const char* system;
        std::optional<double> limit;
        int channels;
        double seconds;
        double leftHz;   // 0: silent
        double rightHz;  // 0: no right channel
        double leftToneSeconds;
    };
    const std::vector<Case> cases{
        {"both, the shorter padded", "mic.caf", "system.caf", std::nullopt, 2, 3.0, 440, 1000, 2.0},
        {"both, cut at the limit", "mic.caf", "system.caf", 1.5, 2, 1.5, 440, 1000, 1.5},
        {"system only: a silent microphone side", "absent.caf", "system.caf", std::nullopt, 2, 3.0, 0, 1000, 0},
        {"microphone only: one channel", "mic.caf", "absent.caf", std::nullopt, 1, 2.0, 440, 0, 2.0},
    };
    for (const Case& c : cases) {
        const QString out = path("out.m4a");
        QFile::remove(out);
        RecordingSession::mix(path(c.mic), path(c.system), out, c.limit);
        const auto decoded = AudioFixtures::decode(out);
        EXPECT_EQ(decoded.channels, c.channels) << c.name;
        EXPECT_EQ(decoded.sampleRate, 48000) << c.name;
        EXPECT_NEAR(decoded.seconds(), c.seconds, 0.1) << c.name;
        if (c.leftHz > 0) {
            EXPECT_NEAR(frequency(decoded, 0, c.leftToneSeconds), c.leftHz, c.leftHz * 0.05) << c.name;
        } else {
            EXPECT_LT(decoded.rms(0), 1e-4) << c.name;
        }
        if (c.rightHz > 0) {
            EXPECT_NEAR(frequency(decoded, 1, c.seconds), c.rightHz, c.rightHz * 0.05) << c.name;
        }
    }
    // The codec is AAC.
    EXPECT_EQ(CallRoad::codecName(path("out.m4a")), QByteArray("aac"));
}

TEST_F(ChannelMixing, ErrorsOfTheMix) {
    try {
        RecordingSession::mix(path("none.caf"), path("nothing.caf"), path("out.m4a"), std::nullopt);
        FAIL() << "mixed nothing";
    } catch (const RecordingSession::MixError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.sentence(), QStringLiteral("no audio captured"));
    }
    // A tool that fails: its exit status and what it said.
    const QString fake = path("fake-ffmpeg");
    QFile script(fake);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho 'Invalid data found' >&2\nexit 7\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    settings.settings().set(QStringLiteral("ffmpegPath"), fake);
    try {
        RecordingSession::mix(path("mic.caf"), path("system.caf"), path("out.m4a"), std::nullopt);
        FAIL() << "the failing tool succeeded";
    } catch (const RecordingSession::MixError& e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_EQ(e.sentence(), QStringLiteral("ffmpeg mix failed: Invalid data found\n"));
    }
    EXPECT_EQ(RecordingSession::channelRMS(path("mic.caf")), std::nullopt);
}

TEST(ChannelMixingPlan, ArgumentListsOfTheMix) {
    const QString n = RecordingSession::loudnessFilter();
    const auto two = RecordingSession::mixPlan(QStringLiteral("/t/mic.caf"), QStringLiteral("/t/system.caf"),
                                               QStringLiteral("/t/mixed.m4a"), 1234.5, 10.0, 20.0);
    EXPECT_EQ(two.arguments,
              (QStringList{"-y", "-hide_banner", "-loglevel", "error", "-i", "/t/mic.caf", "-i", "/t/system.caf",
                           "-filter_complex",
                           "[0:a]" + n + ",apad[m];[1:a]" + n + ",apad[s];[m][s]amerge=inputs=2[out]", "-map",
                           "[out]", "-ac", "2", "-t", "1234.500", "-ar", "48000", "-c:a", "aac", "-b:a", "160k",
                           "/t/mixed.m4a"}));
    const auto one = RecordingSession::mixPlan(QStringLiteral("/t/mic.caf"), std::nullopt,
                                               QStringLiteral("/t/mixed.m4a"), std::nullopt, 5.0, std::nullopt);
    EXPECT_EQ(one.arguments, (QStringList{"-y", "-hide_banner", "-loglevel", "error", "-i", "/t/mic.caf", "-af", n,
                                          "-ac", "1", "-ar", "48000", "-c:a", "aac", "-b:a", "160k", "/t/mixed.m4a"}));
    struct Case {
        const char* name;
        std::optional<double> limit, mic, system;
        QString t;  // the "-t" operand, empty when none
        bool padded;
    };
    const std::vector<Case> cases{
        {"a short limit still asks for a second", 0.4, 3.0, 3.0, QStringLiteral("1.000"), true},
        {"no limit: the longer channel", std::nullopt, 3.0, 4.25, QStringLiteral("4.250"), true},
        {"no length known: no padding, no -t", std::nullopt, std::nullopt, std::nullopt, QString(), false},
    };
    for (const Case& c : cases) {
        const auto plan = RecordingSession::mixPlan(QStringLiteral("/m"), QStringLiteral("/s"), QStringLiteral("/o"),
                                                    c.limit, c.mic, c.system);
        const qsizetype t = plan.arguments.indexOf(QStringLiteral("-t"));
        EXPECT_EQ(t >= 0 ? plan.arguments.at(t + 1) : QString(), c.t) << c.name;
        EXPECT_EQ(plan.arguments.join(QLatin1Char(' ')).contains(QLatin1String(",apad")), c.padded) << c.name;
    }
    // The time limit grows with the audio.
    EXPECT_LT(RecordingSession::toolTimeLimit(10), RecordingSession::toolTimeLimit(3600));
    EXPECT_EQ(RecordingSession::toolTimeLimit(std::nan("")), RecordingSession::toolTimeLimit(0));
}

TEST(ChannelMixingPlan, FindingTheTool) {
    const auto existing = [](const QStringList& present) {
        return [present](const QString& p) { return present.contains(p); };
    };
    EXPECT_EQ(RecordingSession::resolveFFmpeg("/app/ffmpeg", {"/a", "/b"}, existing({"/app/ffmpeg", "/a"})),
              QStringLiteral("/app/ffmpeg"));
    EXPECT_EQ(RecordingSession::resolveFFmpeg("/app/ffmpeg", {"/a", "/b"}, existing({"/b"})), QStringLiteral("/b"));
    EXPECT_EQ(RecordingSession::resolveFFmpeg("/app/ffmpeg", {"/a", "/b"}, existing({})), std::nullopt);
    EXPECT_TRUE(RecordingSession::ffmpegMissingMessage().startsWith(QStringLiteral("the bundled ffmpeg is missing at /")));
}

TEST(ChannelLevel, ReadsTheOverallRmsLevel) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        QString text;
        std::optional<double> level;
    };
    const std::vector<Case> cases{
        {"the overall block wins over a channel's",
         "[Parsed_astats_0] Channel: 1\nRMS level dB: -30.5\n[Parsed_astats_0] Overall\n"
         "[Parsed_astats_0] RMS level dB: -20.25\n",
         -20.25},
        {"without Overall the first readable line", "RMS level dB: junk\nx RMS level dB: \t-12.0 \n", -12.0},
        {"digital silence", "Overall\nRMS level dB: -inf\n", -inf},
        {"no level at all", "Stream #0:0: Audio: pcm_s16le\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordingSession::parseOverallRMS(c.text), c.level) << c.name;
}

TEST(ChannelLevel, MeasuresARealFile) {
    QTemporaryDir dir;
    const QString sine = AudioFixtures::sine(dir.filePath("sine.caf"), 440, 0.5, 1.0, {48000, 1, "pcm_s16le"});
    const QString silent = AudioFixtures::silence(dir.filePath("silent.caf"), 1.0, {48000, 1, "pcm_s16le"});
    const auto loud = RecordingSession::channelRMS(sine);
    ASSERT_TRUE(loud);
    EXPECT_NEAR(*loud, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
    const auto quiet = RecordingSession::channelRMS(silent);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(std::isinf(*quiet) && *quiet < 0);
    EXPECT_EQ(RecordingSession::channelRMS(dir.filePath("missing.caf")), std::nullopt);
}

}  // namespace
