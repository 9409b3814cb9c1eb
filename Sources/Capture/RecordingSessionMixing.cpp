// Channel mixing and level measurement of a finished recording, through the
// ffmpeg tool run as a child process.
#include "RecordingSession.h"

#include "ChildProcess.h"
#include "Completeness.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

QString mixSeconds(double seconds) { return QString::asprintf("%.3f", std::max(seconds, 1.0)); }

QStringList mixHead() {
    return {QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")};
}

QStringList mixTail(const QString& into) {
    return {QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-b:a"), QStringLiteral("160k"), into};
}

bool isProgram(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// A rough length from the file sizes, for the time limit only: 16 kB a
// second is below any capture format the recorders write.
double estimatedSeconds(const QStringList& paths) {
    return double(RecordingSession::bytes(paths)) / 16000.0;
}

QString lossyUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

}  // namespace

const QString& RecordingSession::loudnessFilter() {
    // The layout is stated again after loudnorm: ffmpeg 5's loudnorm leaves a
    // mono 16-bit input without one, and amerge then refuses to start.
    static const QString filter = QStringLiteral(
        "aformat=channel_layouts=mono,loudnorm=I=-16:TP=-1.5:LRA=11,aformat=channel_layouts=mono");
    return filter;
}

QString RecordingSession::bundledFFmpegPath() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/quillory/ffmpeg"));
}

QString RecordingSession::ffmpegMissingMessage() {
    return QStringLiteral("the bundled ffmpeg is missing at ") + bundledFFmpegPath() +
           QStringLiteral("; this copy of the app is incomplete");
}

std::optional<QString> RecordingSession::resolveFFmpeg(const QString& bundled, const QStringList& fallbacks,
                                                       const std::function<bool(const QString&)>& exists) {
    const auto test = exists ? exists : std::function<bool(const QString&)>(&isProgram);
    if (!bundled.isEmpty() && test(bundled)) return bundled;
    for (const QString& path : fallbacks)
        if (!path.isEmpty() && test(path)) return path;
    return std::nullopt;
}

std::optional<QString> RecordingSession::ffmpegPath() {
    QStringList fallbacks;
    if (auto configured = Settings::standard().nonEmptyString(QStringLiteral("ffmpegPath"))) {
        if (configured->startsWith(QLatin1String("~/"))) configured = QDir::homePath() + configured->mid(1);
        if (isProgram(*configured)) return *configured;
    }
    fallbacks << QStandardPaths::findExecutable(QStringLiteral("ffmpeg")) << QStringLiteral("/usr/local/bin/ffmpeg")
              << QStringLiteral("/usr/bin/ffmpeg");
    return resolveFFmpeg(bundledFFmpegPath(), fallbacks);
}

std::chrono::milliseconds RecordingSession::toolTimeLimit(double audioSeconds) {
    const double seconds = std::isfinite(audioSeconds) && audioSeconds > 0 ? std::min(audioSeconds, 1e6) : 0;
    return std::chrono::milliseconds(60'000 + qint64(seconds * 2000));
}

RecordingSession::MixPlan RecordingSession::mixPlan(const std::optional<QString>& mic,
                                                    const std::optional<QString>& system, const QString& into,
                                                    std::optional<double> limitSeconds,
                                                    std::optional<double> micSeconds,
                                                    std::optional<double> systemSeconds) {
    MixPlan plan;
    QStringList& a = plan.arguments;
    a = mixHead();
    const QString& n = loudnessFilter();
    if (mic && system) {
        std::optional<double> length = limitSeconds;
        if (!length && (micSeconds || systemSeconds)) length = std::max(micSeconds.value_or(0), systemSeconds.value_or(0));
        const QString pad = length ? QStringLiteral(",apad") : QString();
        a << QStringLiteral("-i") << *mic << QStringLiteral("-i") << *system << QStringLiteral("-filter_complex")
          << QStringLiteral("[0:a]") + n + pad + QStringLiteral("[m];[1:a]") + n + pad +
                 QStringLiteral("[s];[m][s]amerge=inputs=2[out]")
          << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-ac") << QStringLiteral("2");
        if (length) a << QStringLiteral("-t") << mixSeconds(*length);
        plan.expectedSeconds = length.value_or(0);
    } else if (mic) {
        a << QStringLiteral("-i") << *mic << QStringLiteral("-af") << n << QStringLiteral("-ac") << QStringLiteral("1");
        if (limitSeconds) a << QStringLiteral("-t") << mixSeconds(*limitSeconds);
        plan.expectedSeconds = limitSeconds.value_or(micSeconds.value_or(0));
    } else if (system) {
        // The remote side alone still goes on the right, with a silent
        // microphone on the left: a mono file would put it where every reader
        // expects the owner.
        a << QStringLiteral("-i") << *system << QStringLiteral("-filter_complex")
          << QStringLiteral("anullsrc=channel_layout=mono:sample_rate=48000[m];[0:a]") + n +
                 QStringLiteral("[s];[m][s]amerge=inputs=2[out]")
          << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-ac") << QStringLiteral("2");
        if (limitSeconds) a << QStringLiteral("-t") << mixSeconds(*limitSeconds);
        plan.expectedSeconds = limitSeconds.value_or(systemSeconds.value_or(0));
    }
    a << mixTail(into);
    return plan;
}

void RecordingSession::mix(const QString& mic, const QString& system, const QString& into,
                           std::optional<double> limitSeconds) {
    const auto tool = ffmpegPath();
    if (!tool) throw MixError(MixError::ffmpegMissing, ffmpegMissingMessage());
    const bool hasMic = QFileInfo::exists(mic);
    const bool hasSystem = QFileInfo::exists(system);
    if (!hasMic && !hasSystem) throw MixError(MixError::noAudio, QStringLiteral("no audio captured"));
    const std::optional<QString> micPath = hasMic ? std::optional(QFileInfo(mic).absoluteFilePath()) : std::nullopt;
    const std::optional<QString> systemPath =
        hasSystem ? std::optional(QFileInfo(system).absoluteFilePath()) : std::nullopt;
    const MixPlan plan =
        mixPlan(micPath, systemPath, QFileInfo(into).absoluteFilePath(), limitSeconds,
                hasMic ? Completeness::audioSeconds(mic) : std::nullopt,
                hasSystem ? Completeness::audioSeconds(system) : std::nullopt);
    const double work = plan.expectedSeconds > 0 ? plan.expectedSeconds : estimatedSeconds({mic, system});
    const auto limit = toolTimeLimit(work);
    const ChildProcess::Result result = ChildProcess::run(*tool, plan.arguments, limit);
    if (!result.started)
        throw MixError(MixError::notStarted, QStringLiteral("ffmpeg could not be started at ") + *tool);
    if (result.timedOut)
        throw MixError(MixError::timedOut,
                       QStringLiteral("ffmpeg mix did not finish within %1 s").arg(limit.count() / 1000));
    if (result.crashed || result.exitCode != 0)
        throw MixError(result.crashed ? -2 : result.exitCode,
                       QStringLiteral("ffmpeg mix failed: ") + lossyUtf8(result.standardError));
}

std::optional<double> RecordingSession::channelRMS(const QString& path) {
    if (!QFileInfo::exists(path)) return std::nullopt;
    const auto tool = ffmpegPath();
    if (!tool) return std::nullopt;
    const double length = Completeness::audioSeconds(path).value_or(estimatedSeconds({path}));
    const ChildProcess::Result result =
        ChildProcess::run(*tool,
                          {QStringLiteral("-hide_banner"), QStringLiteral("-i"), QFileInfo(path).absoluteFilePath(),
                           QStringLiteral("-af"), QStringLiteral("astats"), QStringLiteral("-f"),
                           QStringLiteral("null"), QStringLiteral("-")},
                          toolTimeLimit(length));
    if (!result.started || result.timedOut) return std::nullopt;
    return parseOverallRMS(lossyUtf8(result.standardError));
}

std::optional<double> RecordingSession::parseOverallRMS(const QString& text) {
    const qsizetype overall = text.indexOf(QLatin1String("Overall"));
    const QString rest = overall >= 0 ? text.mid(overall) : text;
    const QStringList lines = rest.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.contains(QLatin1String("RMS level dB:"))) continue;
        const QStringList pieces = line.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (pieces.isEmpty()) continue;
        QString value = pieces.last();
        while (!value.isEmpty() && (value.front() == QLatin1Char(' ') || value.front() == QLatin1Char('\t')))
            value.remove(0, 1);
        while (!value.isEmpty() && (value.back() == QLatin1Char(' ') || value.back() == QLatin1Char('\t')))
            value.chop(1);
        const QString lower = value.toLower();
        if (lower == QLatin1String("-inf")) return -std::numeric_limits<double>::infinity();
        if (lower == QLatin1String("inf") || lower == QLatin1String("+inf")) return std::numeric_limits<double>::infinity();
        if (lower == QLatin1String("nan") || lower == QLatin1String("-nan")) return std::numeric_limits<double>::quiet_NaN();
        bool ok = false;
        const double number = QLocale::c().toDouble(value, &ok);
        if (ok) return number;
    }
    return std::nullopt;
}
