#include "ChannelLoader.h"

#include "ChildProcess.h"
#include "RecordingContainers.h"
#include "Settings.h"
#include "SoundFile.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <samplerate.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace ChannelLoader {

namespace {

QString loaderTool(const QString& given, const QString& settingKey, const QString& name) {
    if (!given.isEmpty()) return given;
    if (auto configured = Settings::standard().nonEmptyString(settingKey)) return *configured;
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? name : found;
}

bool isWave(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("wav") || suffix == QLatin1String("wave");
}

std::optional<Probe> probeWave(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = SoundFile::open(path, SFM_READ, &info);
    if (!file) return std::nullopt;
    sf_close(file);
    Probe probe;
    probe.channels = info.channels;
    if (info.samplerate > 0) probe.seconds = double(info.frames) / info.samplerate;
    return probe;
}

// The file and the resamplers of one read, let go however it ends: a sink
// may throw (a full disk, a stop) in the middle of it.
struct WaveRead {
    SNDFILE* file = nullptr;
    std::vector<SRC_STATE*> srcs;
    ~WaveRead() {
        for (SRC_STATE* src : srcs)
            if (src) src_delete(src);
        if (file) sf_close(file);
    }
};

// Reads blocks of interleaved frames, keeps the wanted channels and resamples
// each to 16 kHz on its own. A channel the file does not have gets nothing.
void streamWave(const QString& path, const std::vector<int>& channels, const std::vector<Sink>& sinks) {
    SF_INFO info{};
    WaveRead held;
    QString error;
    held.file = SoundFile::open(path, SFM_READ, &info, &error);
    SNDFILE* file = held.file;
    if (!file) throw Error("Cannot read " + path.toStdString() + ": " + error.toStdString());
    std::vector<size_t> present;
    for (size_t k = 0; k < channels.size(); ++k)
        if (channels[k] < info.channels) present.push_back(k);
    if (present.empty()) return;
    const bool resample = info.samplerate != kSampleRate;
    const double ratio = double(kSampleRate) / info.samplerate;
    std::vector<SRC_STATE*>& srcs = held.srcs;
    srcs.assign(channels.size(), nullptr);
    for (size_t k : present) {
        int srcError = 0;
        if (resample && !(srcs[k] = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &srcError)))
            throw Error(std::string("Cannot resample ") + path.toStdString() + ": " + src_strerror(srcError));
    }
    constexpr sf_count_t block = 8192;
    std::vector<float> frames(size_t(block) * size_t(info.channels));
    std::vector<float> mono(block);
    std::vector<float> converted(size_t(std::ceil(block * ratio)) + 64);
    for (;;) {
        const sf_count_t read = sf_readf_float(file, frames.data(), block);
        const bool last = read < block;
        for (size_t k : present) {
            for (sf_count_t i = 0; i < read; ++i) mono[size_t(i)] = frames[size_t(i) * info.channels + channels[k]];
            if (!resample) {
                if (read > 0) sinks[k](std::span<const float>(mono.data(), size_t(read)));
                continue;
            }
            SRC_DATA data{};
            data.data_in = mono.data();
            data.input_frames = long(read);
            data.src_ratio = ratio;
            data.end_of_input = last ? 1 : 0;
            // The resampler may hold back frames; a last call drains them.
            do {
                data.data_out = converted.data();
                data.output_frames = long(converted.size());
                if (const int rc = src_process(srcs[k], &data); rc != 0)
                    throw Error(std::string("Cannot resample ") + path.toStdString() + ": " + src_strerror(rc));
                if (data.output_frames_gen > 0)
                    sinks[k](std::span<const float>(converted.data(), size_t(data.output_frames_gen)));
                data.data_in += data.input_frames_used;
                data.input_frames -= data.input_frames_used;
            } while (data.input_frames > 0 || (last && data.output_frames_gen > 0));
        }
        if (last) break;
    }
}

// Whole frames of interleaved floats out of `pending`, each channel to its
// sink; frames past `declared` are dropped (AAC decodes whole frames: the
// padding after the last one is not the call's).
class FrameSplitter {
public:
    FrameSplitter(const std::vector<Sink>& sinks, std::optional<size_t> declared) : m_sinks(sinks), m_declared(declared) {}
    void add(const QByteArray& bytes) {
        m_pending.append(bytes);
        const size_t width = m_sinks.size();
        size_t frames = size_t(m_pending.size()) / (width * sizeof(float));
        if (frames == 0) return;
        const size_t take = m_declared ? std::min(frames, *m_declared - std::min(*m_declared, m_delivered)) : frames;
        if (take > 0) {
            m_interleaved.resize(take * width);
            std::memcpy(m_interleaved.data(), m_pending.constData(), take * width * sizeof(float));
            for (size_t k = 0; k < width; ++k) {
                if (width == 1) {
                    m_sinks[k](std::span<const float>(m_interleaved));
                    continue;
                }
                m_channel.resize(take);
                for (size_t i = 0; i < take; ++i) m_channel[i] = m_interleaved[i * width + k];
                m_sinks[k](std::span<const float>(m_channel));
            }
            m_delivered += take;
        }
        m_pending.remove(0, qsizetype(frames * width * sizeof(float)));
    }

private:
    const std::vector<Sink>& m_sinks;
    std::optional<size_t> m_declared;
    size_t m_delivered = 0;
    QByteArray m_pending;
    std::vector<float> m_interleaved, m_channel;
};

// The wanted channels from one ffmpeg run: the pan filter keeps them, the
// resampler treats each channel on its own, so every channel is what a run
// for that channel alone gives.
void streamThroughFFmpeg(const QString& path, const std::vector<int>& channels, std::optional<double> seconds,
                         const Options& options, const std::vector<Sink>& sinks) {
    QString pan = channels.size() == 1 ? QStringLiteral("pan=mono") : QStringLiteral("pan=%1c").arg(channels.size());
    for (size_t k = 0; k < channels.size(); ++k) pan += QStringLiteral("|c%1=c%2").arg(k).arg(channels[k]);
    QProcess process;
    process.setProgram(loaderTool(options.ffmpeg, QStringLiteral("ffmpegPath"), QStringLiteral("ffmpeg")));
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                          QString::fromLatin1(RecordingContainers::kFFmpegProtocols), QStringLiteral("-format_whitelist"),
                          QString::fromLatin1(RecordingContainers::kFFmpegFormats), QStringLiteral("-i"),
                          QStringLiteral("file:") + path,
                          QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                          pan, QStringLiteral("-ar"),
                          QString::number(kSampleRate), QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"),
                          QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("pipe:1")});
    const std::chrono::milliseconds limit = options.limit ? *options.limit : timeLimit(seconds.value_or(0));
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(5000))
        throw Error("Cannot start ffmpeg to read " + path.toStdString() + ": " + process.errorString().toStdString());
    process.closeWriteChannel();

    FrameSplitter split(sinks, seconds ? std::optional<size_t>(size_t(std::llround(*seconds * kSampleRate))) : std::nullopt);
    QByteArray errors;  // the tail of what ffmpeg said, for the error
    bool timedOut = false;
    // Short waits when someone may stop the decode, so that a stop is seen at once.
    const qint64 slice = options.stop.stop_possible() ? 100 : 1000;
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = qint64(limit.count()) - clock.elapsed();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        process.waitForReadyRead(int(std::min<qint64>(left, slice)));
        try {
            if (options.stop.stop_requested()) throw Stopped("Reading " + path.toStdString() + " was stopped");
            split.add(process.readAllStandardOutput());
        } catch (...) {
            // A stop, or a sink that gave up: nothing more of it is wanted.
            process.kill();
            process.waitForFinished(2000);
            throw;
        }
        errors = (errors + process.readAllStandardError()).right(2000);
    }
    if (timedOut) {
        process.terminate();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(2000);
        }
        throw Error("ffmpeg did not finish reading " + path.toStdString() + " within " +
                    std::to_string(limit.count() / 1000) + " s and was stopped");
    }
    process.waitForFinished(-1);
    split.add(process.readAllStandardOutput());
    errors = (errors + process.readAllStandardError()).right(2000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Error("ffmpeg could not read " + path.toStdString() + ": " +
                    QString::fromUtf8(errors).trimmed().toStdString());
}

// The wanted channels of one file, each to its sink as `load` gives it; the
// length expected of each, when known, goes to `expect` first.
void streamChannels(const QString& path, const std::vector<int>& channels, const Options& options,
                    const std::vector<Sink>& sinks, const std::function<void(size_t)>& expect = {}) {
    if (!QFileInfo(path).isFile()) throw Error("No audio file at " + path.toStdString());
    for (int channel : channels)
        if (channel < 0) throw Error("No channel " + std::to_string(channel) + " in " + path.toStdString());
    if (isWave(path)) {
        if (const auto wave = probeWave(path)) {
            if (expect && wave->seconds) expect(size_t(*wave->seconds * kSampleRate) + 16);
            streamWave(path, channels, sinks);
            return;
        }
    }
    const auto probed = probe(path, options);
    if (!probed || probed->channels <= 0) throw Error("Cannot read the audio of " + path.toStdString());
    std::vector<int> present;
    std::vector<Sink> presentSinks;
    for (size_t k = 0; k < channels.size(); ++k)
        if (channels[k] < probed->channels) {
            present.push_back(channels[k]);
            presentSinks.push_back(sinks[k]);
        }
    if (present.empty()) return;
    if (expect && probed->seconds) expect(size_t(*probed->seconds * kSampleRate) + kSampleRate);
    streamThroughFFmpeg(path, present, probed->seconds, options, presentSinks);
}

// The wanted channels of one file, each as `load` gives it.
std::vector<std::vector<float>> loadChannels(const QString& path, const std::vector<int>& channels,
                                             const Options& options) {
    std::vector<std::vector<float>> outs(channels.size());
    std::vector<Sink> sinks;
    for (auto& out : outs)
        sinks.push_back([&out](std::span<const float> block) { out.insert(out.end(), block.begin(), block.end()); });
    streamChannels(path, channels, options, sinks, [&](size_t expected) {
        for (auto& out : outs) out.reserve(expected);
    });
    return outs;
}

}  // namespace

std::chrono::milliseconds timeLimit(double audioSeconds) {
    const double seconds = std::isfinite(audioSeconds) && audioSeconds > 0 ? std::min(audioSeconds, 1e6) : 0;
    // Decoding runs far faster than real time; a quarter of the length is room for a slow disk.
    return std::chrono::milliseconds(60'000 + qint64(seconds * 250));
}

std::optional<Probe> probe(const QString& path, const Options& options) {
    if (isWave(path))
        if (auto wave = probeWave(path)) return wave;
    ChildProcess::Options run;
    run.program = loaderTool(options.ffprobe, QStringLiteral("ffprobePath"), QStringLiteral("ffprobe"));
    run.arguments = {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                     QString::fromLatin1(RecordingContainers::kFFmpegProtocols), QStringLiteral("-format_whitelist"),
                     QString::fromLatin1(RecordingContainers::kFFmpegFormats), QStringLiteral("-select_streams"),
                     QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                     QStringLiteral("stream=channels,duration:format=duration"), QStringLiteral("-of"),
                     QStringLiteral("default=noprint_wrappers=1"), QStringLiteral("--"), path};
    run.limit = std::chrono::seconds(30);
    run.stop = options.stop;
    const ChildProcess::Result result = ChildProcess::run(run);
    if (result.stopped || options.stop.stop_requested()) throw Stopped("Probing " + path.toStdString() + " was stopped");
    if (!result.succeeded()) return std::nullopt;
    Probe probe;
    std::optional<double> streamSeconds, formatSeconds;
    // The stream section comes first, then the format section; both say "duration".
    bool inFormat = false;
    for (const QByteArray& raw : result.standardOutput.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        const QByteArray key = line.left(eq);
        bool ok = false;
        const double value = line.mid(eq + 1).toDouble(&ok);
        if (key == "channels") {
            probe.channels = ok ? int(value) : 0;
        } else if (key == "duration" && ok && std::isfinite(value) && value > 0) {
            (inFormat ? formatSeconds : streamSeconds) = value;
        }
        if (key == "duration") inFormat = true;
    }
    probe.seconds = streamSeconds ? streamSeconds : formatSeconds;
    return probe.channels > 0 || probe.seconds ? std::optional<Probe>(probe) : std::nullopt;
}

std::vector<float> load(const QString& path, int channel, const Options& options) {
    return std::move(loadChannels(path, {channel}, options).front());
}

Pair loadPair(const QString& path, const Options& options) {
    std::vector<std::vector<float>> both = loadChannels(path, {0, 1}, options);
    return {std::move(both[0]), std::move(both[1])};
}

void streamPair(const QString& path, const Sink& first, const Sink& second, const Options& options) {
    streamChannels(path, {0, 1}, options, {first, second});
}

}  // namespace ChannelLoader
