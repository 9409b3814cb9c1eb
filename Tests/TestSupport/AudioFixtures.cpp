#include "AudioFixtures.h"

#include "ToolRun.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace std::chrono_literals;

namespace AudioFixtures {

namespace {

constexpr auto kLimit = 60s;

QString number(double value) { return QString::number(value, 'g', 12); }

// ffmpeg reads "name:rest" as a protocol; the prefix keeps every path a file.
QString asFile(const QString& path) { return QStringLiteral("file:") + path; }

QStringList encodeArguments(const QString& path, const Format& format) {
    QStringList args{QStringLiteral("-ar"), QString::number(format.sampleRate), QStringLiteral("-ac"),
                     QString::number(format.channels)};
    if (!format.codec.isEmpty()) args << QStringLiteral("-c:a") << format.codec;
    args << asFile(path);
    return args;
}

QStringList ffmpegStart() {
    return {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-y")};
}

// One expression per channel, so every channel carries the same signal at full
// level (a mono-to-stereo upmix would lower it).
QString generated(const QString& expression, double seconds, const Format& format) {
    QStringList channels;
    for (int i = 0; i < std::max(format.channels, 1); ++i) channels << expression;
    return QStringLiteral("aevalsrc=exprs=%1:s=%2:d=%3")
        .arg(channels.join(QLatin1Char('|')))
        .arg(format.sampleRate)
        .arg(number(seconds));
}

QString runGenerator(const QString& path, const QString& source, const Format& format) {
    QStringList args = ffmpegStart();
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << source;
    args << encodeArguments(path, format);
    ToolRun::fixture(QStringLiteral("ffmpeg"), args, {path}, kLimit);
    return path;
}

}  // namespace

QString sine(const QString& path, double frequency, double amplitude, double seconds, const Format& format) {
    const QString expression = QStringLiteral("%1*sin(2*PI*%2*t)").arg(number(amplitude), number(frequency));
    return runGenerator(path, generated(expression, seconds, format), format);
}

QString silence(const QString& path, double seconds, const Format& format) {
    return runGenerator(path, generated(QStringLiteral("0"), seconds, format), format);
}

QString twoChannel(const QString& path, const QString& leftSource, const QString& rightSource, const QString& codec) {
    QStringList args = ffmpegStart();
    args << QStringLiteral("-i") << asFile(leftSource) << QStringLiteral("-i") << asFile(rightSource);
    args << QStringLiteral("-filter_complex")
         << QStringLiteral("[0:a]aformat=channel_layouts=mono[l];[1:a]aformat=channel_layouts=mono[r];"
                           "[l][r]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR[out]")
         << QStringLiteral("-map") << QStringLiteral("[out]");
    if (!codec.isEmpty()) args << QStringLiteral("-c:a") << codec;
    args << asFile(path);
    ToolRun::fixture(QStringLiteral("ffmpeg"), args, {path}, kLimit);
    return path;
}

QString speech(const QString& path, const QString& text, const Format& format, const QString& voice) {
    QTemporaryDir work;
    if (!work.isValid()) throw ToolRun::Error(QStringLiteral("Cannot make a temporary folder for speech."));
    const QString spoken = work.filePath(QStringLiteral("speech.wav"));
    if (voice.startsWith(kFestival)) {
        festivalLines(voice.mid(kFestival.size()), {{text, spoken}});
    } else if (voice.startsWith(kFlite)) {
        fliteLine(voice.mid(kFlite.size()), text, spoken);
    } else {
        espeakLine(voice, text, spoken);
    }
    QStringList args = ffmpegStart();
    args << QStringLiteral("-i") << asFile(spoken) << encodeArguments(path, format);
    ToolRun::fixture(QStringLiteral("ffmpeg"), args, {path}, kLimit);
    return path;
}

void espeakLine(const QString& voice, const QString& text, const QString& path) {
    static const QRegularExpression pitched(QStringLiteral("^(.+)@(\\d{1,2})$"));
    QStringList args{QStringLiteral("-v"), voice};
    if (const QRegularExpressionMatch m = pitched.match(voice); m.hasMatch())
        args = {QStringLiteral("-v"), m.captured(1), QStringLiteral("-p"), m.captured(2)};
    // "--" keeps a text that starts with "-" from being read as an option.
    ToolRun::fixture(QStringLiteral("espeak-ng"), args + QStringList{QStringLiteral("-w"), path, QStringLiteral("--"), text},
                     {path}, kLimit);
}

void fliteLine(const QString& voice, const QString& text, const QString& path) {
    // flite takes a path as a voice too: only a built-in voice's name is one.
    static const QRegularExpression voiceName(QStringLiteral("^[a-z0-9_]+$"));
    if (!voiceName.match(voice).hasMatch()) throw ToolRun::Error(QStringLiteral("Not a flite voice: ") + voice);
    ToolRun::fixture(QStringLiteral("flite"),
                     {QStringLiteral("-voice"), voice, QStringLiteral("-t"), text, QStringLiteral("-o"), path}, {path},
                     kLimit);
}

void festivalLines(const QString& voice, const std::vector<std::pair<QString, QString>>& lines) {
    static const QRegularExpression voiceName(QStringLiteral("^[a-z0-9_]+$"));
    if (!voiceName.match(voice).hasMatch()) throw ToolRun::Error(QStringLiteral("Not a festival voice: %1").arg(voice));
    const auto quoted = [](QString text) {
        text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    };
    QString script = QStringLiteral("(voice_%1)\n").arg(voice);
    QStringList files;
    for (const auto& [text, file] : lines) {
        script += QStringLiteral("(utt.save.wave (SynthText %1) %2 'riff)\n").arg(quoted(text), quoted(file));
        files << file;
    }
    // Festival starts slowly on a loaded machine.
    ToolRun::fixture(QStringLiteral("festival"), {QStringLiteral("--pipe")}, files, std::chrono::seconds(300),
                     script.toUtf8());
}

Decoded decode(const QString& path) {
    const ChildProcess::Result probe = ToolRun::fixture(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
         QStringLiteral("-show_entries"), QStringLiteral("stream=sample_rate,channels"), QStringLiteral("-of"),
         QStringLiteral("default=noprint_wrappers=1"), asFile(path)},
        {}, kLimit);
    Decoded decoded;
    for (const QByteArray& line : probe.standardOutput.split('\n')) {
        if (line.startsWith("sample_rate=")) decoded.sampleRate = line.mid(12).trimmed().toInt();
        if (line.startsWith("channels=")) decoded.channels = line.mid(9).trimmed().toInt();
    }
    if (decoded.sampleRate <= 0 || decoded.channels <= 0) {
        throw ToolRun::Error(QStringLiteral("ffprobe found no audio stream in %1.").arg(path));
    }
    QStringList args = ffmpegStart();
    args << QStringLiteral("-i") << asFile(path) << QStringLiteral("-map") << QStringLiteral("0:a:0")
         << QStringLiteral("-f") << QStringLiteral("f32le") << QStringLiteral("-c:a") << QStringLiteral("pcm_f32le")
         << QStringLiteral("pipe:1");
    const QByteArray raw = ToolRun::fixture(QStringLiteral("ffmpeg"), args, {}, kLimit).standardOutput;
    decoded.samples.resize(size_t(raw.size()) / sizeof(float));
    std::memcpy(decoded.samples.data(), raw.constData(), decoded.samples.size() * sizeof(float));
    return decoded;
}

double containerSeconds(const QString& path) {
    const ChildProcess::Result probe = ToolRun::fixture(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
         QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1:nokey=1"),
         asFile(path)},
        {}, kLimit);
    bool ok = false;
    const double seconds = probe.standardOutput.trimmed().toDouble(&ok);
    if (!ok) throw ToolRun::Error(QStringLiteral("ffprobe reported no duration for %1.").arg(path));
    return seconds;
}

double Decoded::rms(int channel) const {
    const qsizetype n = frames();
    if (n == 0) return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const double v = samples[size_t(i * channels + channel)];
        sum += v * v;
    }
    return std::sqrt(sum / double(n));
}

float Decoded::peak(int channel) const {
    float best = 0.0f;
    for (qsizetype i = 0; i < frames(); ++i) best = std::max(best, std::abs(samples[size_t(i * channels + channel)]));
    return best;
}

qsizetype Decoded::zeroCrossings(int channel) const {
    qsizetype count = 0;
    for (qsizetype i = 1; i < frames(); ++i) {
        const float before = samples[size_t((i - 1) * channels + channel)];
        const float now = samples[size_t(i * channels + channel)];
        if ((before < 0.0f && now >= 0.0f) || (before >= 0.0f && now < 0.0f)) ++count;
    }
    return count;
}

}  // namespace AudioFixtures
