#include "PipelineProbes.h"

#include "AtomicFile.h"
#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "Completeness.h"
#include "Frontmatter.h"
#include "ProbeText.h"
#include "QuilloryPaths.h"
#include "SpeechGate.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

QString coverageVerdict(const Completeness::Coverage& coverage) {
    if (coverage.partial()) return QStringLiteral("PARTIAL");
    return coverage.judged() ? QStringLiteral("ok") : QStringLiteral("unjudged");
}

// Regular files only: a folder's FIFO or device link named like a note would
// hold the probe.
std::optional<QString> coverageNoteText(const QString& note) {
    const auto bytes = AtomicFile::read(note);
    if (!bytes) return std::nullopt;
    return AtomicFile::withLineFeeds(QString::fromUtf8(*bytes));
}

}  // namespace

ProbeReport PipelineProbes::coverageProbe(const QString& note, const QString& root) {
    const QString name = ProbeText::noteName(note);
    const std::optional<QString> text = coverageNoteText(note);
    if (!text) return ProbeReport::finding(QStringLiteral("COVERAGE ") + name + QStringLiteral(": unreadable"));

    const QString status = Frontmatter::value(*text, QStringLiteral("status")).value_or(QStringLiteral("none"));
    const double age =
        Completeness::noteAge(Frontmatter::value(*text, QStringLiteral("date")), QDateTime::currentDateTime()).value_or(0);
    const QString stalled = Completeness::stalled(status, age)
                                ? ProbeText::format(" STALLED(%s for %.0fh)", qUtf8Printable(status), age / 3600)
                                : QString();

    const QString audio = Frontmatter::value(*text, QStringLiteral("audio")).value_or(QString());
    if (audio.isEmpty()) {
        return ProbeReport::finding(QStringLiteral("COVERAGE ") + name + QStringLiteral(": no audio (status ") + status +
                                    u')' + stalled);
    }
    // A value that would leave the library and the recordings folder names no file.
    const std::optional<QString> path = QuilloryPaths::audioURL(audio, root);
    const std::optional<double> audioSeconds = path ? Completeness::audioSeconds(*path) : std::nullopt;
    if (!audioSeconds) {
        const QFileInfo file(path.value_or(QString()));
        const QString state = path && file.isFile() ? QStringLiteral("unreadable (%1 bytes)").arg(file.size())
                                                    : QStringLiteral("missing");
        return ProbeReport::finding(QStringLiteral("COVERAGE ") + name + QStringLiteral(": audio ") + state +
                                    QStringLiteral(" (") + audio + u')' + stalled);
    }

    QString capture = QStringLiteral("capture=unclaimed");
    if (const auto claimed = Completeness::durationSeconds(Frontmatter::value(*text, QStringLiteral("duration")).value_or(QString()))) {
        const bool truncated = Completeness::captureTruncated(*claimed, *audioSeconds);
        capture = ProbeText::format("capture=%s claimed=%.0fs audio=%.0fs ratio=%.3f", truncated ? "TRUNCATED" : "ok",
                                    *claimed, *audioSeconds, *audioSeconds / (*claimed > 1 ? *claimed : 1.0));
    }

    QStringList fields;
    std::vector<Completeness::SpeechMask> masks;
    std::optional<ChannelLoader::Pair> channels;
    try {
        channels = ChannelLoader::loadPair(*path);
    } catch (const std::exception&) {
    }
    const std::pair<QString, const std::vector<float>*> labelled[] = {
        {QStringLiteral("mic"), channels ? &channels->first : nullptr},
        {QStringLiteral("sys"), channels ? &channels->second : nullptr}};
    for (const auto& [label, samples] : labelled) {
        if (!samples) {
            fields << label + QStringLiteral("=unreadable");
        } else if (!CallPipeline::channelAlive(*samples)) {
            fields << label + QStringLiteral("=dead");
        } else {
            const std::vector<float> levels = SpeechGate::frameLevels(*samples);
            Completeness::SpeechMask mask = Completeness::speechMask(levels, SpeechGate::thresholds(levels).enter);
            const auto frames = std::count(mask.begin(), mask.end(), true);
            fields << ProbeText::format("%s=%.0fs", qUtf8Printable(label), double(frames) * 320 / 16000);
            masks.push_back(std::move(mask));
        }
    }

    const QString section = CallPipeline::transcriptSection(*text).value_or(QString());
    const std::vector<Completeness::PersistedTurn> turns = Completeness::persistedTurns(section);
    const Completeness::Coverage coverage =
        Completeness::coverage(Completeness::reconstructedSpans(turns, 2.5f), Completeness::unionMask(masks));
    const QString verdict = turns.empty() && section.contains(QStringLiteral("**")) ? QStringLiteral("untimed")
                                                                                      : coverageVerdict(coverage);
    int words = 0;
    for (const auto& turn : turns) words += turn.words;
    return ProbeReport::finding(ProbeText::format(
        "COVERAGE %s: transcript=%s cov=%.3f speech=%.0fs covered=%.0fs turns=%d words=%d [%s] %s%s",
        qUtf8Printable(name), qUtf8Printable(verdict), double(coverage.fraction()), double(coverage.speechSeconds),
        double(coverage.coveredSeconds), int(turns.size()), words, qUtf8Printable(fields.join(u' ')),
        qUtf8Printable(capture), qUtf8Printable(stalled)));
}

ProbeReport PipelineProbes::coverageProbeASR(const QString& note, const QString& root) {
    const QString name = ProbeText::noteName(note);
    const std::optional<QString> text = coverageNoteText(note);
    const QString audio = text ? Frontmatter::value(*text, QStringLiteral("audio")).value_or(QString()) : QString();
    if (audio.isEmpty()) return ProbeReport::finding(QStringLiteral("COVERAGE-ASR ") + name + QStringLiteral(": no audio"));
    const std::optional<QString> path = QuilloryPaths::audioURL(audio, root);
    QElapsedTimer clock;
    clock.start();
    CallPipeline::Transcription transcription;
    try {
        if (!path) throw std::runtime_error("No audio file at " + audio.toStdString());
        CallPipeline& pipeline = CallPipeline::shared();
        // A real call run: same executor, engines, filters and settings.
        const QString file = *path;
        transcription = pipeline.run([&pipeline, file] { return pipeline.transcribe(file); }).result();
    } catch (const std::exception& error) {
        return ProbeReport::failure(QStringLiteral("COVERAGE-ASR ") + name + QStringLiteral(": failed (") +
                                    QString::fromUtf8(error.what()) + u')');
    }
    const double elapsed = double(clock.elapsed()) / 1000.0;
    int words = 0;
    for (const CallPipeline::Turn& turn : transcription.turns)
        words += int(turn.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
    const Completeness::Coverage& coverage = transcription.coverage;
    return ProbeReport::finding(ProbeText::format(
        "COVERAGE-ASR %s: transcript=%s cov=%.3f speech=%.0fs covered=%.0fs turns=%d words=%d asr=%.0fs",
        qUtf8Printable(name), qUtf8Printable(coverageVerdict(coverage)), double(coverage.fraction()),
        double(coverage.speechSeconds), double(coverage.coveredSeconds), int(transcription.turns.size()), words, elapsed));
}
