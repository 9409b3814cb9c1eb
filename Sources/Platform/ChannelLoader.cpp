#include "ChannelLoader.h"

#include "ChildProcess.h"
#include "Settings.h"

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
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return std::nullopt;
    sf_close(file);
    Probe probe;
    probe.channels = info.channels;
    if (info.samplerate > 0) probe.seconds = double(info.frames) / info.samplerate;
    return probe;
}

// Reads blocks of interleaved frames, keeps the wanted channels and resamples
// each to 16 kHz on its own. A channel the file does not have stays empty.
std::vector<std::vector<float>> loadWave(const QString& path, const std::vector<int>& channels) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) throw Error("Cannot read " + path.toStdString() + ": " + sf_strerror(nullptr));
    std::vector<std::vector<float>> outs(channels.size());
    std::vector<size_t> present;
    for (size_t k = 0; k < channels.size(); ++k)
        if (channels[k] < info.channels) present.push_back(k);
    if (present.empty()) {
        sf_close(file);
        return outs;
    }
    const bool resample = info.samplerate != kSampleRate;
    const double ratio = double(kSampleRate) / info.samplerate;
    std::vector<SRC_STATE*> srcs(channels.size(), nullptr);
    const auto release = [&] {
        for (SRC_STATE* src : srcs)
            if (src) src_delete(src);
        sf_close(file);
    };
    for (size_t k : present) {
        int srcError = 0;
        if (resample && !(srcs[k] = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &srcError))) {
            release();
            throw Error(std::string("Cannot resample ") + path.toStdString() + ": " + src_strerror(srcError));
        }
        outs[k].reserve(size_t(double(info.frames) * (resample ? ratio : 1.0)) + 16);
    }
    constexpr sf_count_t block = 8192;
    std::vector<float> frames(size_t(block) * size_t(info.channels));
    std::vector<float> mono(block);
    std::vector<float> converted(size_t(std::ceil(block * ratio)) + 64);
    for (;;) {
        const sf_count_t read = sf_readf_float(file, frames.data(), block);
        const bool last = read < block;
        for (size_t k : present) {
            std::vector<float>& out = outs[k];
            for (sf_count_t i = 0; i < read; ++i) mono[size_t(i)] = frames[size_t(i) * info.channels + channels[k]];
            if (!resample) {
                out.insert(out.end(), mono.begin(), mono.begin() + read);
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
                if (const int rc = src_process(srcs[k], &data); rc != 0) {
                    release();
                    throw Error(std::string("Cannot resample ") + path.toStdString() + ": " + src_strerror(rc));
                }
                out.insert(out.end(), converted.begin(), converted.begin() + data.output_frames_gen);
                data.data_in += data.input_frames_used;
                data.input_frames -= data.input_frames_used;
            } while (data.input_frames > 0 || (last && data.output_frames_gen > 0));
        }
        if (last) break;
    }
    release();
    return outs;
}

void appendFloats(std::vector<float>& out, QByteArray& pending, const QByteArray& bytes) {
    pending.append(bytes);
    const qsizetype whole = pending.size() / qsizetype(sizeof(float));
    if (whole == 0) return;
    const size_t at = out.size();
    out.resize(at + size_t(whole));
    std::memcpy(out.data() + at, pending.constData(), size_t(whole) * sizeof(float));
    pending.remove(0, whole * qsizetype(sizeof(float)));
}

// The wanted channels as separate lists from one ffmpeg run: the pan filter
// keeps them, the resampler treats each channel on its own, so every list is
// what a run for that channel alone gives.
std::vector<std::vector<float>> loadThroughFFmpeg(const QString& path, const std::vector<int>& channels,
                                                  std::optional<double> seconds, const Options& options) {
    QString pan = channels.size() == 1 ? QStringLiteral("pan=mono") : QStringLiteral("pan=%1c").arg(channels.size());
    for (size_t k = 0; k < channels.size(); ++k) pan += QStringLiteral("|c%1=c%2").arg(k).arg(channels[k]);
    QProcess process;
    process.setProgram(loaderTool(options.ffmpeg, QStringLiteral("ffmpegPath"), QStringLiteral("ffmpeg")));
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"), QStringLiteral("-i"), QStringLiteral("file:") + path,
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

    std::vector<float> out;
    if (seconds) out.reserve((size_t(*seconds * kSampleRate) + kSampleRate) * channels.size());
    QByteArray pending;
    QByteArray errors;  // the tail of what ffmpeg said, for the error
    bool timedOut = false;
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = qint64(limit.count()) - clock.elapsed();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        process.waitForReadyRead(int(std::min<qint64>(left, 1000)));
        appendFloats(out, pending, process.readAllStandardOutput());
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
    appendFloats(out, pending, process.readAllStandardOutput());
    errors = (errors + process.readAllStandardError()).right(2000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw Error("ffmpeg could not read " + path.toStdString() + ": " +
                    QString::fromUtf8(errors).trimmed().toStdString());
    std::vector<std::vector<float>> outs(channels.size());
    if (channels.size() == 1) {
        outs[0] = std::move(out);
    } else {
        const size_t frames = out.size() / channels.size();
        for (size_t k = 0; k < channels.size(); ++k) {
            outs[k].resize(frames);
            for (size_t i = 0; i < frames; ++i) outs[k][i] = out[i * channels.size() + k];
        }
    }
    // AAC decodes whole frames: the padding after the last one is not the call's.
    if (seconds) {
        const auto declared = size_t(std::llround(*seconds * kSampleRate));
        for (auto& one : outs)
            if (one.size() > declared) one.resize(declared);
    }
    return outs;
}

// The wanted channels of one file, each as `load` gives it.
std::vector<std::vector<float>> loadChannels(const QString& path, const std::vector<int>& channels,
                                             const Options& options) {
    if (!QFileInfo(path).isFile()) throw Error("No audio file at " + path.toStdString());
    for (int channel : channels)
        if (channel < 0) throw Error("No channel " + std::to_string(channel) + " in " + path.toStdString());
    if (isWave(path) && probeWave(path)) return loadWave(path, channels);
    const auto probed = probe(path, options);
    if (!probed || probed->channels <= 0) throw Error("Cannot read the audio of " + path.toStdString());
    std::vector<int> present;
    for (int channel : channels)
        if (channel < probed->channels) present.push_back(channel);
    std::vector<std::vector<float>> outs(channels.size());
    if (present.empty()) return outs;
    std::vector<std::vector<float>> loaded = loadThroughFFmpeg(path, present, probed->seconds, options);
    for (size_t k = 0, next = 0; k < channels.size(); ++k)
        if (channels[k] < probed->channels) outs[k] = std::move(loaded[next++]);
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
    const auto result = ChildProcess::run(
        loaderTool(options.ffprobe, QStringLiteral("ffprobePath"), QStringLiteral("ffprobe")),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=channels,duration:format=duration"),
         QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), QStringLiteral("--"), path},
        std::chrono::seconds(30));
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

}  // namespace ChannelLoader
