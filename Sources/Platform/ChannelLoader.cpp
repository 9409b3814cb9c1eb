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

// Reads blocks of interleaved frames, keeps one channel and resamples it to 16 kHz.
std::vector<float> loadWave(const QString& path, int channel) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) throw Error("Cannot read " + path.toStdString() + ": " + sf_strerror(nullptr));
    std::vector<float> out;
    if (channel >= info.channels) {
        sf_close(file);
        return out;
    }
    const bool resample = info.samplerate != kSampleRate;
    const double ratio = double(kSampleRate) / info.samplerate;
    int srcError = 0;
    SRC_STATE* src = resample ? src_new(SRC_SINC_MEDIUM_QUALITY, 1, &srcError) : nullptr;
    if (resample && !src) {
        sf_close(file);
        throw Error(std::string("Cannot resample ") + path.toStdString() + ": " + src_strerror(srcError));
    }
    out.reserve(size_t(double(info.frames) * (resample ? ratio : 1.0)) + 16);
    constexpr sf_count_t block = 8192;
    std::vector<float> frames(size_t(block) * size_t(info.channels));
    std::vector<float> mono(block);
    std::vector<float> converted(size_t(std::ceil(block * ratio)) + 64);
    for (;;) {
        const sf_count_t read = sf_readf_float(file, frames.data(), block);
        for (sf_count_t i = 0; i < read; ++i) mono[size_t(i)] = frames[size_t(i) * info.channels + channel];
        const bool last = read < block;
        if (!resample) {
            out.insert(out.end(), mono.begin(), mono.begin() + read);
        } else {
            SRC_DATA data{};
            data.data_in = mono.data();
            data.input_frames = long(read);
            data.src_ratio = ratio;
            data.end_of_input = last ? 1 : 0;
            // The resampler may hold back frames; a last call drains them.
            do {
                data.data_out = converted.data();
                data.output_frames = long(converted.size());
                if (const int rc = src_process(src, &data); rc != 0) {
                    src_delete(src);
                    sf_close(file);
                    throw Error(std::string("Cannot resample ") + path.toStdString() + ": " + src_strerror(rc));
                }
                out.insert(out.end(), converted.begin(), converted.begin() + data.output_frames_gen);
                data.data_in += data.input_frames_used;
                data.input_frames -= data.input_frames_used;
            } while (data.input_frames > 0 || (last && data.output_frames_gen > 0));
        }
        if (last) break;
    }
    if (src) src_delete(src);
    sf_close(file);
    return out;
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

std::vector<float> loadThroughFFmpeg(const QString& path, int channel, std::optional<double> seconds,
                                     const Options& options) {
    QProcess process;
    process.setProgram(loaderTool(options.ffmpeg, QStringLiteral("ffmpegPath"), QStringLiteral("ffmpeg")));
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"), QStringLiteral("-i"), QStringLiteral("file:") + path,
                          QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-af"),
                          QStringLiteral("pan=mono|c0=c%1").arg(channel), QStringLiteral("-ar"),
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
    if (seconds) out.reserve(size_t(*seconds * kSampleRate) + kSampleRate);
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
    // AAC decodes whole frames: the padding after the last one is not the call's.
    if (seconds) {
        const auto declared = size_t(std::llround(*seconds * kSampleRate));
        if (out.size() > declared) out.resize(declared);
    }
    return out;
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
    if (!QFileInfo(path).isFile()) throw Error("No audio file at " + path.toStdString());
    if (channel < 0) throw Error("No channel " + std::to_string(channel) + " in " + path.toStdString());
    if (isWave(path) && probeWave(path)) return loadWave(path, channel);
    const auto probed = probe(path, options);
    if (!probed || probed->channels <= 0) throw Error("Cannot read the audio of " + path.toStdString());
    if (channel >= probed->channels) return {};
    return loadThroughFFmpeg(path, channel, probed->seconds, options);
}

}  // namespace ChannelLoader
