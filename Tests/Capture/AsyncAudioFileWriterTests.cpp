#include "AsyncAudioFileWriter.h"
#include "JournalReader.h"
#include "LogCapture.h"
#include "SoundFile.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <limits>

namespace {

const AudioFormat kMono16{48000, 1, SampleType::Int16, true};

std::shared_ptr<PcmBuffer> tone(const AudioFormat& format, uint32_t frames, double amplitude) {
    auto buffer = PcmBuffer::make(format, frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * M_PI * 440 * i / format.sampleRate);
        for (uint32_t c = 0; c < format.channels; ++c) {
            const size_t at = size_t(i) * format.channels + c;
            if (format.sampleType == SampleType::Int16) {
                reinterpret_cast<int16_t*>(buffer->planes()[0].data)[at] = int16_t(std::lround(v * 32767));
            } else {
                reinterpret_cast<float*>(buffer->planes()[0].data)[at] = float(v);
            }
        }
    }
    return buffer;
}

// A sink that blocks until the test opens it: a disk that does not keep up.
struct Gate {
    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    int entered = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++entered;
        wake.notify_all();
        wake.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        wake.notify_all();
    }
    void hold() {
        std::lock_guard lock(mutex);
        open = false;
        entered = 0;
    }
    void waitEntered() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return entered > 0; });
    }
};

TEST(AsyncAudioFileWriter, DropsTheSixtyFifthPendingBufferWithoutWaitingForTheDisk) {
    LogCapture log;
    Gate gate;
    AsyncAudioFileWriter writer(64, [&](const PcmBuffer&) { gate.pass(); });
    auto buffer = tone(kMono16, 512, 0.5);
    ASSERT_TRUE(writer.enqueue(buffer));
    gate.waitEntered();  // the first buffer is stuck "on disk"
    for (int i = 1; i < 64; ++i) ASSERT_TRUE(writer.enqueue(buffer)) << i;
    // The queue is full and the sink is still blocked: these return at once.
    EXPECT_FALSE(writer.enqueue(buffer));
    EXPECT_FALSE(writer.enqueue(buffer));
    EXPECT_FALSE(writer.enqueue(buffer));
    EXPECT_EQ(writer.dropped(), 3);
    gate.release();
    EXPECT_EQ(writer.framesWritten(), 64 * 512);
    EXPECT_TRUE(writer.enqueue(buffer));
    writer.finish();
    const CaptureWriterStats stats = writer.stats(QStringLiteral("mic"));
    // The three shed buffers are written as silence before the last one.
    EXPECT_EQ(stats, (CaptureWriterStats{QStringLiteral("mic"), 68 * 512, 3, std::nullopt, false}));
    EXPECT_FALSE(stats.writtenSeconds());
    EXPECT_EQ(log.count(QStringLiteral("shed 3 buffers; disk did not keep up with capture")), 1);
}

// A channel whose disk falls behind keeps its timeline: a shed buffer becomes
// silence of its length in its place, and what follows sits at its true time.
TEST(AsyncAudioFileWriter, ShedBuffersBecomeSilenceInTheirPlace) {
    // h: the disk stalls at the next buffer; a: a buffer the writer takes;
    // s: one it sheds; r: the disk catches up; g: a device gap of one buffer.
    const char* const scripts[] = {
        "haaaassssssraaa",        // a gap mid-call
        "haaaassss",              // the call ends in the gap
        "haaaassraahaaaasssraa",  // two gaps
        "haaaassgra",             // a device gap right after shed buffers
    };
    constexpr uint32_t kFrames = 480;
    const auto level = [](size_t block) { return int16_t(100 * (block + 1)); };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        TempHome home;
        LogCapture log;
        const QString path = home.path() + QStringLiteral("/system.caf");
        QString error;
        auto file = SoundFileWriter::create(path, kMono16, &error);
        ASSERT_TRUE(file) << error.toStdString();
        Gate gate;
        gate.release();
        AsyncAudioFileWriter writer(4, [&](const PcmBuffer& buffer) {
            gate.pass();
            ASSERT_TRUE(file->write(buffer, &error)) << error.toStdString();
        });
        std::vector<int16_t> expected;  // each block's level in the file
        bool waitForStall = false;
        for (const char* step = script; *step; ++step) {
            switch (*step) {
            case 'h':
                writer.framesWritten();
                gate.hold();
                waitForStall = true;
                break;
            case 'r':
                gate.release();
                writer.framesWritten();
                break;
            case 'g':
                writer.enqueueSilence(kMono16, kFrames);
                expected.push_back(0);
                break;
            default: {
                auto buffer = PcmBuffer::make(kMono16, kFrames);
                std::fill_n(reinterpret_cast<int16_t*>(buffer->planes()[0].data), kFrames, level(expected.size()));
                EXPECT_EQ(writer.enqueue(buffer), *step == 'a') << expected.size();
                expected.push_back(*step == 'a' ? level(expected.size()) : 0);
                if (waitForStall) gate.waitEntered();
                waitForStall = false;
            }
            }
        }
        gate.release();
        writer.finish();
        file.reset();

        const auto shed = std::count(script, script + std::strlen(script), 's');
        const CaptureWriterStats stats = writer.stats(QStringLiteral("system"));
        EXPECT_EQ(stats.frames, int64_t(expected.size() * kFrames));
        EXPECT_EQ(stats.dropped, shed);
        EXPECT_EQ(log.count(QStringLiteral("shed %1 buffers; disk did not keep up").arg(shed)), 1);
        SoundFileInfo info;
        const auto samples = SoundFile::readFloat(path, &info);
        ASSERT_TRUE(samples);
        ASSERT_EQ(info.frames, int64_t(expected.size() * kFrames));
        for (size_t block = 0; block < expected.size(); ++block) {
            const auto first = samples->begin() + ptrdiff_t(block * kFrames);
            const auto [low, high] = std::minmax_element(first, first + kFrames);
            EXPECT_EQ(std::lround(*low * 32768), expected[block]) << "block " << block;
            EXPECT_EQ(std::lround(*high * 32768), expected[block]) << "block " << block;
        }
    }
}

TEST(AsyncAudioFileWriter, FinishWithoutDropsLogsNothingAndLaterBuffersAreOnlyCounted) {
    LogCapture log;
    int sunk = 0;
    AsyncAudioFileWriter writer(64, [&](const PcmBuffer&) { ++sunk; });
    writer.enqueue(tone(kMono16, 100, 0.5));
    writer.finish();
    EXPECT_TRUE(writer.enqueue(tone(kMono16, 100, 0.5)));
    EXPECT_EQ(writer.framesWritten(), 200);
    EXPECT_EQ(sunk, 1);
    EXPECT_EQ(log.count(QStringLiteral("shed")), 0);
}

TEST(AsyncAudioFileWriter, WritesAReadableCafAndConvertsOtherFormats) {
    TempHome home;
    LogCapture log;
    const QString path = home.path() + QStringLiteral("/mic.caf");
    AsyncAudioFileWriter writer(path, kMono16, 64);
    EXPECT_EQ(writer.fileSampleRate(), 48000.0);
    writer.enqueue(tone(kMono16, 48000, 0.5));
    writer.finish();
    EXPECT_FALSE(writer.didConvert());
    EXPECT_EQ(log.count(QStringLiteral("capture format changed")), 0);
    SoundFileInfo info;
    const auto samples = SoundFile::readFloat(path, &info);
    ASSERT_TRUE(samples);
    EXPECT_EQ(info.frames, 48000);
    EXPECT_EQ(info.channels, 1);
    float peak = 0;
    for (float v : *samples) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5, 0.01);

    const QString converted = home.path() + QStringLiteral("/converted.caf");
    AsyncAudioFileWriter other(converted, kMono16, 64);
    other.enqueue(tone(kMono16, 4800, 0.5));
    other.enqueue(tone(AudioFormat{44100, 2, SampleType::Float32, true}, 44100, 0.5));
    other.enqueue(tone(AudioFormat{16000, 1, SampleType::Float32, true}, 16000, 0.5));
    other.finish();
    EXPECT_TRUE(other.didConvert());
    EXPECT_EQ(log.count(QStringLiteral("capture format changed mid-session (44100Hz 2ch -> file 48000Hz 1ch), converting")), 1);
    EXPECT_EQ(log.count(QStringLiteral("capture format changed")), 1);
    const auto convertedInfo = SoundFile::info(converted);
    ASSERT_TRUE(convertedInfo);
    // 0.1 s + 1 s + 1 s at the file's rate, less what the resampler still holds.
    EXPECT_NEAR(convertedInfo->seconds(), 2.1, 0.05);
}

TEST(AsyncAudioFileWriter, AFileBeingWrittenIsReadableUpToTheLastSecond) {
    TempHome home;
    const QString path = home.path() + QStringLiteral("/mic.caf");
    AsyncAudioFileWriter writer(path, kMono16, 64);
    for (int i = 0; i < 25; ++i) writer.enqueue(tone(kMono16, 4800, 0.5));  // 2.5 s
    ASSERT_EQ(writer.framesWritten(), 25 * 4800);
    // Not finished, as after a crash: the header already counts whole seconds.
    const auto info = SoundFile::info(path);
    ASSERT_TRUE(info);
    EXPECT_GE(info->frames, 2 * 48000);
    writer.finish();
    EXPECT_EQ(SoundFile::info(path)->frames, 25 * 4800);
}

TEST(AsyncAudioFileWriter, AFileThatCannotBeCreatedThrows) {
    EXPECT_THROW(AsyncAudioFileWriter(QStringLiteral("/nonexistent-folder/mic.caf"), kMono16, 64), AudioFileCreateError);
}

TEST(AsyncAudioFileWriter, SignalIsAnyNonZeroSample) {
    AsyncAudioFileWriter writer(64, [](const PcmBuffer&) {});
    writer.enqueue(PcmBuffer::make(kMono16, 512));  // zeros
    auto empty = PcmBuffer::make(kMono16, 1);
    empty->setFrameLength(0);
    writer.enqueue(empty);
    writer.framesWritten();
    EXPECT_FALSE(writer.everCarriedSignal());
    auto one = PcmBuffer::make(kMono16, 512);
    reinterpret_cast<int16_t*>(one->planes()[0].data)[300] = -1;
    writer.enqueue(one);
    writer.framesWritten();
    EXPECT_TRUE(writer.everCarriedSignal());
}

TEST(AsyncAudioFileWriter, PeakMagnitudeOfSampleTypes) {
    const int16_t low[] = {100, -32768};
    const int32_t wide[] = {1 << 30, 0};
    const float floats[] = {0.25f, -0.75f};
    const double doubles[] = {-0.5, 0.125};
    struct Case {
        PcmBuffer buffer;
        float peak;
    };
    const Case cases[] = {
        {PcmBuffer::wrap(AudioFormat{48000, 1, SampleType::Int16, true}, low, sizeof low), 32768.0f / 32767.0f},
        {PcmBuffer::wrap(AudioFormat{48000, 2, SampleType::Int32, true}, wide, sizeof wide), 0.5f},
        {PcmBuffer::wrap(AudioFormat{48000, 2, SampleType::Float32, true}, floats, sizeof floats), 0.75f},
        {PcmBuffer::wrap(AudioFormat{48000, 1, SampleType::Float64, true}, doubles, sizeof doubles), 0.5f},
        {PcmBuffer::wrap(AudioFormat{48000, 1, SampleType::Int16, true}, low, 0), 0.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(AsyncAudioFileWriter::peakMagnitude(c.buffer), c.peak);
    EXPECT_GT(AsyncAudioFileWriter::peakMagnitude(cases[0].buffer), 1.0f);
}

TEST(PcmBuffer, DetachedCopySharesNoMemory) {
    int16_t samples[] = {1, 2, 3};
    const PcmBuffer wrapped = PcmBuffer::wrap(kMono16, samples, sizeof samples);
    auto copy = wrapped.detachedCopy();
    ASSERT_TRUE(copy);
    samples[0] = 99;
    EXPECT_EQ(reinterpret_cast<int16_t*>(copy->planes()[0].data)[0], 1);
    EXPECT_EQ(copy->frameLength(), 3u);

    auto empty = PcmBuffer::make(kMono16, 4);
    empty->setFrameLength(0);
    auto emptyCopy = empty->detachedCopy();
    ASSERT_TRUE(emptyCopy);
    EXPECT_EQ(emptyCopy->frameCapacity(), 1u);
    EXPECT_EQ(emptyCopy->frameLength(), 0u);
}

TEST(AsyncAudioFileWriter, WatchdogReportsEachStallOnce) {
    TempHome home;
    LogCapture log;
    AsyncAudioFileWriter writer(64, [](const PcmBuffer&) {});
    writer.startWatchdog(QStringLiteral("system"), std::chrono::milliseconds(50));
    auto rows = waitForRows(QStringLiteral("writer-stalled"), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(QStringLiteral("channel")).toString(), QStringLiteral("system"));
    // Still silent over several intervals: no second row.
    const int linesBefore = log.count(QStringLiteral("system capture received no audio for 0s"));
    EXPECT_EQ(linesBefore, 1);
    // Frames flow again, then stop: a second episode.
    ASSERT_TRUE(waitUntil([&] {
        writer.enqueue(tone(kMono16, 64, 0.1));
        return log.count(QStringLiteral("system capture resumed")) == 1;
    }));
    rows = waitForRows(QStringLiteral("writer-stalled"), 2);
    EXPECT_EQ(rows.size(), 2u);
    writer.finish();
    EXPECT_EQ(journalRows(QStringLiteral("writer-stalled")).size(), 2u);
}

}  // namespace
