// What recording costs: the CPU share of one core that the channel writers
// and their speech meters take per second of captured audio (two channels,
// 48 kHz: the microphone and the system output), and the longest time the
// capture callback spends in the writer's enqueue, lock included.
//
//   build/release/bench/capture_bench [seconds-of-audio]
#include "AsyncAudioFileWriter.h"
#include "PcmBuffer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds of this process's threads named "audio-writer" (the writers).
double writerThreadsCpuSeconds() {
    double total = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "audio-writer") continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // After the name: state is field 3, utime 14, stime 15 (1-based in proc(5)).
        if (fields.size() > 12) total += double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
    }
    return total;
}

// 10 ms of speech-like noise bursts in the given format.
std::vector<uint8_t> makeCycle(const AudioFormat& format, uint32_t frames, int seed) {
    std::vector<uint8_t> bytes(size_t(frames) * format.channels * size_t(AudioFormat::bytesPerSample(format.sampleType)));
    std::mt19937 rng{static_cast<uint32_t>(seed)};
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (uint32_t i = 0; i < frames * format.channels; ++i) {
        const float v = std::clamp(noise(rng), -1.0f, 1.0f);
        if (format.sampleType == SampleType::Int16) {
            reinterpret_cast<int16_t*>(bytes.data())[i] = int16_t(std::lround(v * 32767));
        } else {
            reinterpret_cast<float*>(bytes.data())[i] = v;
        }
    }
    return bytes;
}

struct Channel {
    AudioFormat format;
    std::vector<uint8_t> cycle;
    std::unique_ptr<AsyncAudioFileWriter> writer;
};

struct CycleTimes {
    int64_t enqueue = 0;  // ns in enqueue: the writer's lock, waited for and held
    int64_t whole = 0;    // ns for the whole cycle: wrap, copy, enqueue
};

// One IO cycle as the recorders run it (the audio server's own lock is held
// around all of it).
CycleTimes ioCycle(Channel& channel) {
    const auto start = std::chrono::steady_clock::now();
    const PcmBuffer wrapped = PcmBuffer::wrap(channel.format, channel.cycle.data(), channel.cycle.size());
    auto copy = wrapped.detachedCopy();
    const auto before = std::chrono::steady_clock::now();
    channel.writer->enqueue(std::move(copy));
    const auto after = std::chrono::steady_clock::now();
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(after - before).count(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(after - start).count()};
}

}  // namespace

int main(int argc, char** argv) {
    const double audioSeconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 120.0;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/quillory-capture-bench-XXXXXX"));
    constexpr uint32_t cycleFrames = 480;  // 10 ms at 48 kHz
    const int cycles = int(audioSeconds * 100);

    auto makeChannels = [&](const QString& tag) {
        std::vector<Channel> channels(2);
        channels[0].format = AudioFormat{48000, 1, SampleType::Int16, true};     // microphone
        channels[1].format = AudioFormat{48000, 2, SampleType::Float32, true};   // system output
        for (size_t i = 0; i < channels.size(); ++i) {
            channels[i].cycle = makeCycle(channels[i].format, cycleFrames, int(i) + 1);
            channels[i].writer = std::make_unique<AsyncAudioFileWriter>(
                dir.filePath(tag + QString::number(i) + QStringLiteral(".caf")), channels[i].format, 64);
        }
        return channels;
    };

    // Throughput: the audio as fast as the writers take it, in batches of 60
    // cycles per channel; the feed waits (without spinning) for each batch.
    {
        auto channels = makeChannels(QStringLiteral("fast"));
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        for (int c = 0; c < cycles; ++c) {
            for (Channel& channel : channels)
                channel.writer->enqueue(
                    PcmBuffer::wrap(channel.format, channel.cycle.data(), channel.cycle.size()).detachedCopy());
            if (c % 60 == 59)
                for (Channel& channel : channels) channel.writer->framesWritten();
        }
        for (Channel& channel : channels) channel.writer->finish();
        const double cpu = processCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        int dropped = 0;
        for (Channel& channel : channels) dropped += channel.writer->dropped();
        std::printf("CAPTURE-BENCH throughput: %.0f s of two-channel 48 kHz audio in %.2f s wall, %.3f s CPU, "
                    "dropped %d\n",
                    audioSeconds, wall, cpu, dropped);
        std::printf("CAPTURE-BENCH writer + meter + copies: %.3f %% of one core per second of audio\n",
                    100.0 * cpu / audioSeconds);
    }

    // Real time: 10 ms cycles at their own pace, as the audio thread delivers
    // them; the CPU of the whole process over the run, and the longest enqueue.
    {
        const double paced = std::min(audioSeconds, 20.0);
        auto channels = makeChannels(QStringLiteral("paced"));
        int64_t longest = 0;
        int64_t longestCycle = 0;
        std::vector<int64_t> all;
        all.reserve(size_t(paced * 200));
        const double cpuBefore = processCpuSeconds();
        auto next = std::chrono::steady_clock::now();
        for (int c = 0; c < int(paced * 100); ++c) {
            for (Channel& channel : channels) {
                const CycleTimes t = ioCycle(channel);
                longest = std::max(longest, t.enqueue);
                longestCycle = std::max(longestCycle, t.whole);
                all.push_back(t.enqueue);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        const double writersCpu = writerThreadsCpuSeconds();
        for (Channel& channel : channels) channel.writer->finish();
        const double cpu = processCpuSeconds() - cpuBefore;
        std::sort(all.begin(), all.end());
        int dropped = 0;
        for (Channel& channel : channels) dropped += channel.writer->dropped();
        std::printf("CAPTURE-BENCH real time: %.0f s, CPU %.3f s = %.3f %% of one core (feed included), dropped %d\n",
                    paced, cpu, 100.0 * cpu / paced, dropped);
        std::printf("CAPTURE-BENCH real time, writer threads alone: %.3f s = %.3f %% of one core\n", writersCpu,
                    100.0 * writersCpu / paced);
        std::printf("CAPTURE-BENCH enqueue on the capture thread (lock wait + hold): median %.2f us, "
                    "p99 %.2f us, longest %.2f us\n",
                    double(all[all.size() / 2]) / 1000.0, double(all[all.size() * 99 / 100]) / 1000.0,
                    double(longest) / 1000.0);
        std::printf("CAPTURE-BENCH longest whole capture cycle (wrap + copy + enqueue): %.2f us\n",
                    double(longestCycle) / 1000.0);
    }
    return 0;
}
