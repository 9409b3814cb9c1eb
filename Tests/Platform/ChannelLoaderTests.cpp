#include "AudioFixtures.h"
#include "ChannelLoader.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <stop_token>
#include <thread>

namespace {

double channelRms(const std::vector<float>& samples) {
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Sign changes per second: twice the frequency of a sine.
double crossingsPerSecond(const std::vector<float>& samples) {
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return crossings / (double(samples.size()) / ChannelLoader::kSampleRate);
}

// A tool at `path` that never answers; it makes `started` (when given) first.
QString hungTool(const QString& path, const QString& started = {}) {
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n");
    if (!started.isEmpty()) script.write(("touch '" + started + "'\n").toUtf8());
    script.write("exec sleep 600\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

TEST(ChannelLoader, BothSidesOfATwoChannelRecordingAt16kHz) {
    QTemporaryDir dir;
    const QString left = AudioFixtures::sine(dir.filePath(s("left.wav")), 440, 0.5, 7.3);
    const QString right = AudioFixtures::sine(dir.filePath(s("right.wav")), 1000, 0.1, 7.3);
    const struct {
        QString name;
        QString codec;
    } cases[] = {{s("call.m4a"), {}}, {s("call.wav"), {}}, {s("call.caf"), {}}};
    for (const auto& c : cases) {
        const QString path = AudioFixtures::twoChannel(dir.filePath(c.name), left, right, c.codec);
        const double seconds = AudioFixtures::containerSeconds(path);
        const std::vector<float> mic = ChannelLoader::load(path, 0);
        const std::vector<float> sys = ChannelLoader::load(path, 1);
        const double frames = seconds * ChannelLoader::kSampleRate;
        EXPECT_NEAR(double(mic.size()), frames, 1.0) << c.name.toStdString();
        EXPECT_NEAR(double(sys.size()), frames, 1.0) << c.name.toStdString();
        EXPECT_NEAR(channelRms(mic), 0.5 / std::sqrt(2.0), 0.03) << c.name.toStdString();
        EXPECT_NEAR(channelRms(sys), 0.1 / std::sqrt(2.0), 0.01) << c.name.toStdString();
        EXPECT_NEAR(crossingsPerSecond(mic), 880, 10) << c.name.toStdString();
        EXPECT_NEAR(crossingsPerSecond(sys), 2000, 20) << c.name.toStdString();
    }
}

TEST(ChannelLoader, AOneChannelFileHasAnEmptySecondChannel) {
    QTemporaryDir dir;
    for (const QString& name : {s("mono.m4a"), s("mono.wav")}) {
        const QString path = AudioFixtures::sine(dir.filePath(name), 300, 0.3, 2.0, {48000, 1, {}});
        EXPECT_NEAR(double(ChannelLoader::load(path, 0).size()), 32000, 1100) << name.toStdString();
        EXPECT_TRUE(ChannelLoader::load(path, 1).empty()) << name.toStdString();
    }
}

// Handed over a block at a time from one decode, each channel is what `load`
// gives for it: resampled WAV, AAC with its padding cut, and a one-channel file.
TEST(ChannelLoader, StreamedChannelsAreTheLoadedOnes) {
    QTemporaryDir dir;
    const QString left = AudioFixtures::sine(dir.filePath(s("left.wav")), 440, 0.5, 3.1, {48000, 1, {}});
    const QString right = AudioFixtures::sine(dir.filePath(s("right.wav")), 1000, 0.1, 3.1, {48000, 1, {}});
    const QStringList paths{AudioFixtures::twoChannel(dir.filePath(s("call.m4a")), left, right, {}),
                            AudioFixtures::twoChannel(dir.filePath(s("call.wav")), left, right, {}),
                            AudioFixtures::sine(dir.filePath(s("mono.m4a")), 300, 0.3, 2.0, {48000, 1, {}}), left};
    for (const QString& path : paths) {
        std::vector<float> first, second;
        size_t blocks = 0;
        ChannelLoader::streamPair(
            path,
            [&](std::span<const float> block) {
                first.insert(first.end(), block.begin(), block.end());
                ++blocks;
            },
            [&](std::span<const float> block) { second.insert(second.end(), block.begin(), block.end()); });
        EXPECT_EQ(first, ChannelLoader::load(path, 0)) << path.toStdString();
        EXPECT_EQ(second, ChannelLoader::load(path, 1)) << path.toStdString();
        EXPECT_GT(blocks, 1u) << path.toStdString();
    }
}

TEST(ChannelLoader, MissingUnreadableAndHungFilesAreErrors) {
    QTemporaryDir dir;
    EXPECT_THROW(ChannelLoader::load(dir.filePath(s("absent.m4a")), 0), ChannelLoader::Error);
    QFile junk(dir.filePath(s("junk.m4a")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not audio at all");
    junk.close();
    EXPECT_THROW(ChannelLoader::load(junk.fileName(), 0), ChannelLoader::Error);

    // An ffmpeg that never answers is stopped at the limit.
    const QString path = AudioFixtures::sine(dir.filePath(s("tone.m4a")), 300, 0.3, 1.0, {48000, 2, {}});
    const QString hung = hungTool(dir.filePath(s("hung-ffmpeg")));
    QElapsedTimer clock;
    clock.start();
    const QString error = thrownText(
        [&] { ChannelLoader::load(path, 0, {hung, {}, std::chrono::milliseconds(500), {}}); });
    EXPECT_TRUE(error.contains(s("was stopped"))) << error.toStdString();
    EXPECT_LT(clock.elapsed(), 30'000);
}

// A stop ends a probe or a decode whose tool gives nothing yet, long before
// the tool's time limit, and says it was a stop rather than a bad file.
TEST(ChannelLoader, AStopEndsAToolThatGivesNothingYet) {
    QTemporaryDir dir;
    const QString path = AudioFixtures::sine(dir.filePath(s("tone.m4a")), 300, 0.3, 1.0, {48000, 2, {}});
    const QString started = dir.filePath(s("started"));
    const QString hung = hungTool(dir.filePath(s("hung-tool")), started);
    for (const bool probing : {true, false}) {
        SCOPED_TRACE(probing ? "probe" : "decode");
        QFile::remove(started);
        std::stop_source stop;
        ChannelLoader::Options options;
        (probing ? options.ffprobe : options.ffmpeg) = hung;
        options.stop = stop.get_token();
        std::thread stopper([&] {
            for (int i = 0; i < 2000 && !QFile::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.request_stop();
        });
        QElapsedTimer clock;
        clock.start();
        const auto count = [](std::span<const float>) {};
        EXPECT_THROW(ChannelLoader::streamPair(path, count, count, options), ChannelLoader::Stopped);
        stopper.join();
        // The probe's limit is thirty seconds, the decode's a minute.
        EXPECT_LT(clock.elapsed(), 25'000);
    }
}

TEST(ChannelLoader, APairFromOneDecodeIsWhatTwoSingleLoadsGive) {
    QTemporaryDir dir;
    const QString left = AudioFixtures::sine(dir.filePath(s("left.wav")), 440, 0.5, 3.1);
    const QString right = AudioFixtures::sine(dir.filePath(s("right.wav")), 1000, 0.1, 3.1);
    const QString paths[] = {
        AudioFixtures::twoChannel(dir.filePath(s("call.m4a")), left, right),
        AudioFixtures::twoChannel(dir.filePath(s("call.wav")), left, right),
        AudioFixtures::twoChannel(dir.filePath(s("call.caf")), left, right),
        AudioFixtures::sine(dir.filePath(s("mono.m4a")), 300, 0.3, 2.0, {48000, 1, {}}),
        AudioFixtures::sine(dir.filePath(s("mono.wav")), 300, 0.3, 2.0, {44100, 1, {}}),
    };
    for (const QString& path : paths) {
        const ChannelLoader::Pair pair = ChannelLoader::loadPair(path);
        EXPECT_FALSE(pair.first.empty()) << path.toStdString();
        EXPECT_TRUE(pair.first == ChannelLoader::load(path, 0)) << path.toStdString();
        EXPECT_TRUE(pair.second == ChannelLoader::load(path, 1)) << path.toStdString();
    }
    EXPECT_THROW(ChannelLoader::loadPair(dir.filePath(s("absent.m4a"))), ChannelLoader::Error);
}

void putText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Only the containers a recording comes in are read. A list named like a
// recording reads neither the files it names nor itself again: a note's
// audio would otherwise get other files transcribed, or sent to the cloud.
TEST(ChannelLoader, ReadsRecordingsAndNoPlaylist) {
    QTemporaryDir dir;
    const QString left = AudioFixtures::sine(dir.filePath(s("left.wav")), 440, 0.5, 2.0);
    const QString right = AudioFixtures::sine(dir.filePath(s("right.wav")), 1000, 0.1, 2.0);
    AudioFixtures::sine(dir.filePath(s("sibling.wav")), 440, 0.5, 2.0);
    AudioFixtures::sine(dir.filePath(s("segment.aac")), 440, 0.5, 2.0);
    putText(dir.filePath(s("concat.m4a")), "ffconcat version 1.0\nfile sibling.wav\n");
    putText(dir.filePath(s("concat.wav")), "ffconcat version 1.0\nfile sibling.wav\n");
    putText(dir.filePath(s("self.m4a")), "ffconcat version 1.0\nfile self.m4a\nfile self.m4a\n");
    const QString lenientProbe = dir.filePath(s("lenient-ffprobe"));
    putText(lenientProbe, "#!/bin/sh\necho channels=2\necho duration=2.000000\n");
    QFile::setPermissions(lenientProbe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    putText(dir.filePath(s("hls.m4a")), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nsegment.aac\n#EXT-X-ENDLIST\n");
    const struct {
        const char* name;
        QString path;
        bool reads;
    } cases[] = {
        {"a call recording", AudioFixtures::twoChannel(dir.filePath(s("call.m4a")), left, right), true},
        {"a wave file", AudioFixtures::twoChannel(dir.filePath(s("call.wav")), left, right), true},
        {"a channel file", AudioFixtures::sine(dir.filePath(s("mic.caf")), 440, 0.5, 2.0), true},
        {"an ffconcat list", dir.filePath(s("concat.m4a")), false},
        {"an ffconcat list named as a wave file", dir.filePath(s("concat.wav")), false},
        {"an ffconcat list of itself", dir.filePath(s("self.m4a")), false},
        {"an HLS list", dir.filePath(s("hls.m4a")), false},
        {"a FLAC file, which no recording is", AudioFixtures::twoChannel(dir.filePath(s("call.flac")), left, right), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reads) {
            EXPECT_NEAR(double(ChannelLoader::load(c.path, 0).size()), 2.0 * ChannelLoader::kSampleRate, 1100);
            const auto probed = ChannelLoader::probe(c.path);
            ASSERT_TRUE(probed);
            EXPECT_NEAR(probed->seconds.value_or(0), 2.0, 0.1);
            continue;
        }
        EXPECT_FALSE(ChannelLoader::probe(c.path));
        EXPECT_THROW(ChannelLoader::load(c.path, 0), ChannelLoader::Error);
        // The call run's road past a probe that takes anything: the decode itself refuses.
        size_t heard = 0;
        const ChannelLoader::Sink count = [&heard](std::span<const float> block) { heard += block.size(); };
        EXPECT_THROW(ChannelLoader::streamPair(c.path, count, count, {{}, lenientProbe, {}, {}}), ChannelLoader::Error);
        EXPECT_EQ(heard, 0u);
    }
}

int openDescriptors() { return int(QDir(s("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size()); }

// A sink may throw mid-read (a full disk, a stop asked for): the file and
// the decoder it was reading are let go all the same.
TEST(ChannelLoader, ASinkThatThrowsLeavesNothingOpen) {
    QTemporaryDir dir;
    const QString left = AudioFixtures::sine(dir.filePath(s("left.wav")), 440, 0.5, 3.0, {44100, 1, {}});
    const QString right = AudioFixtures::sine(dir.filePath(s("right.wav")), 1000, 0.1, 3.0, {44100, 1, {}});
    for (const QString& name : {s("call.wav"), s("call.m4a")}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = AudioFixtures::twoChannel(dir.filePath(name), left, right);
        const ChannelLoader::Sink full = [](std::span<const float>) { throw std::runtime_error("no space left"); };
        const ChannelLoader::Sink kept = [](std::span<const float>) {};
        ChannelLoader::streamPair(path, kept, kept);
        const int before = openDescriptors();
        for (int i = 0; i < 3; ++i) EXPECT_THROW(ChannelLoader::streamPair(path, kept, full), std::runtime_error);
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST(ChannelLoader, TheTimeLimitGrowsWithTheAudio) {
    EXPECT_EQ(ChannelLoader::timeLimit(0), std::chrono::milliseconds(60'000));
    EXPECT_EQ(ChannelLoader::timeLimit(std::nan("")), std::chrono::milliseconds(60'000));
    EXPECT_EQ(ChannelLoader::timeLimit(3600), std::chrono::milliseconds(60'000 + 900'000));
}

}  // namespace
