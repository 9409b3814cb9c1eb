#include "OneShotJobs.h"

#include "AnalysisEngineFactory.h"
#include "AtomicFile.h"
#include "CallAnalyzer.h"
#include "CallPipelineRuns.h"
#include "Env.h"
#include "Frontmatter.h"
#include "ProbeJobs.h"
#include "Settings.h"
#include "ShownText.h"
#include "TranscriptCleaner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString jobPath(const QString& operand) { return QFileInfo(operand).absoluteFilePath(); }

bool dashed(const QString& argument) { return argument.startsWith(u'-'); }

// The arguments from `from` up to, not including, the next one beginning with "-".
QStringList trailingFrom(const QStringList& arguments, qsizetype from) {
    QStringList trailing;
    for (qsizetype i = from; i < arguments.size() && !dashed(arguments.at(i)); ++i) trailing << arguments.at(i);
    return trailing;
}

std::optional<QString> valueAfter(const QStringList& arguments, const QString& option) {
    const qsizetype at = arguments.indexOf(option);
    if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
    return arguments.at(at + 1);
}

double numberAfter(const QStringList& arguments, const QString& option) {
    const std::optional<QString> text = valueAfter(arguments, option);
    if (!text) return 0;
    bool ok = false;
    const double value = text->toDouble(&ok);
    return ok ? value : 0;
}

// An engine's error may quote its server or tool: it reaches the terminal as
// a log line would, one line without credentials or raw controls.
int analyzeFailed(QIODevice& err, const QString& error) {
    OneShotJobs::writeFailure(err, QStringLiteral("ANALYZE-FAILED: ") + error);
    return 1;
}

}  // namespace

namespace OneShotJobs {

void writeResult(QIODevice& out, const QString& line) { out.write((ShownText::escapedControls(line) + u'\n').toUtf8()); }

void writeFailure(QIODevice& err, const QString& line) { err.write((ShownText::logLine(line) + u'\n').toUtf8()); }

QStringList jobOrder() {
    return {QStringLiteral("-analyzeNote"),   QStringLiteral("-scribeProbe"),   QStringLiteral("-redecodeProbe"),
            QStringLiteral("-shadowProbe"),   QStringLiteral("-reanalyzeCall"), QStringLiteral("-diarProbe"),
            QStringLiteral("-voiceBench"),    QStringLiteral("-voiceBackfill"), QStringLiteral("-segmentProbe"),
            QStringLiteral("-coverageProbe"), QStringLiteral("-aecProbe"),      QStringLiteral("-leakProbe"),
            QStringLiteral("-asrBench"),      QStringLiteral("-engineBench"),   QStringLiteral("-langProbe"),
            QStringLiteral("-hallucinationProbe"), QStringLiteral("-reprocessCall"), QStringLiteral("-cleanTranscript")};
}

std::optional<qint64> integerOperand(const QString& text) {
    qsizetype digits = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    if (digits == text.size()) return std::nullopt;
    for (qsizetype i = digits; i < text.size(); ++i)
        if (text.at(i) < u'0' || text.at(i) > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString noJobText(const QString& flag) {
    return QStringLiteral("NO-JOB: ") + flag + QStringLiteral(" without the operands it needs");
}

Plan plan(const QStringList& arguments) {
    static const QStringList onMainThread{
        QStringLiteral("-analyzeNote"), QStringLiteral("-reanalyzeCall"),      QStringLiteral("-asrBench"),
        QStringLiteral("-engineBench"), QStringLiteral("-langProbe"),          QStringLiteral("-hallucinationProbe"),
        QStringLiteral("-reprocessCall"), QStringLiteral("-cleanTranscript")};
    Plan result;
    for (const QString& flag : jobOrder()) {
        const qsizetype at = arguments.indexOf(flag);
        if (at < 0) continue;
        const bool hasFirst = at + 1 < arguments.size();
        const bool needsTwo = flag == QLatin1String("-analyzeNote");
        if (!hasFirst || (needsTwo && at + 2 >= arguments.size())) {
            result.withoutOperands << flag;
            continue;
        }
        Request r;
        r.flag = flag;
        r.mainThread = onMainThread.contains(flag);
        r.file = jobPath(arguments.at(at + 1));
        if (at + 2 < arguments.size() && !dashed(arguments.at(at + 2))) r.second = arguments.at(at + 2);
        const QStringList trailing = trailingFrom(arguments, at + 2);
        r.asr = arguments.contains(QStringLiteral("--asr"));
        r.force = arguments.contains(QStringLiteral("--force"));
        r.forceClean = arguments.contains(QStringLiteral("-force"));
        r.simulate = arguments.contains(QStringLiteral("--simulate"));
        r.evidence = valueAfter(arguments, QStringLiteral("--evidence"));
        r.out = valueAfter(arguments, QStringLiteral("--out"));
        r.minPurity = numberAfter(arguments, QStringLiteral("--min-purity"));
        r.minSeconds = numberAfter(arguments, QStringLiteral("--min-seconds"));

        if (flag == QLatin1String("-analyzeNote")) {
            r.transcript = jobPath(arguments.at(at + 2));
            r.owner = at + 3 < arguments.size() ? arguments.at(at + 3) : QStringLiteral("Owner");
            r.second.reset();
        } else if (flag == QLatin1String("-scribeProbe") || flag == QLatin1String("-diarProbe")) {
            r.channel = trailing.contains(QStringLiteral("sys")) ? 1 : 0;
            for (const QString& item : trailing) {
                if (item == QLatin1String("mic") || item == QLatin1String("sys")) continue;
                if (flag == QLatin1String("-scribeProbe")) {
                    if (!r.language) r.language = item;
                    continue;
                }
                for (const QString& piece : item.split(u',', Qt::SkipEmptyParts)) {
                    bool ok = false;
                    const double value = piece.toDouble(&ok);
                    if (ok) r.thresholds.push_back(value);
                }
            }
        } else if (flag == QLatin1String("-voiceBench")) {
            // The extension is compared exactly: "samples.JSON" is a library root.
            if (QFileInfo(arguments.at(at + 1)).suffix() == QLatin1String("json")) {
                r.samplesFile = true;
                r.mainThread = true;
                result.jobs.push_back(std::move(r));
                break;
            }
            if (!trailing.isEmpty()) r.maxCalls = integerOperand(trailing.first());
            for (const QString& item : trailing) {
                if (integerOperand(item)) continue;
                r.outDir = jobPath(item);
                break;
            }
        } else if (flag == QLatin1String("-voiceBackfill")) {
            for (const QString& item : trailing) {
                if ((r.maxCalls = integerOperand(item))) break;
            }
        } else if (flag != QLatin1String("-redecodeProbe") && flag != QLatin1String("-coverageProbe")) {
            r.language = r.second;
        }
        result.jobs.push_back(std::move(r));
    }
    return result;
}

QStringList coverageTargets(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) return {path};
    QStringList targets;
    for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.suffix() == QLatin1String("md")) targets << entry.absoluteFilePath();
    }
    targets.sort();
    return targets;
}

std::optional<QString> noteOperand(const QString& path) {
    const std::optional<QByteArray> bytes = AtomicFile::read(path);
    if (!bytes) return std::nullopt;
    return AtomicFile::withLineFeeds(QString::fromUtf8(*bytes));
}

int analyzeNote(const Request& request, const QString& root, QIODevice& out, QIODevice& err) {
    QFile transcriptFile(request.transcript);
    if (!transcriptFile.open(QIODevice::ReadOnly)) return analyzeFailed(err, transcriptFile.errorString());
    const QString transcript = QString::fromUtf8(transcriptFile.readAll());
    try {
        const std::unique_ptr<AIEngine> engine = AnalysisEngineFactory::engine(0, Env::process(), Settings::standard());
        const QString location = CallAnalyzer::analyze(request.file, transcript, *engine, root, request.owner);
        writeResult(out, QStringLiteral("ANALYZED: ") + QFileInfo(location).absoluteFilePath());
        return 0;
    } catch (const std::exception& error) {
        return analyzeFailed(err, QString::fromUtf8(error.what()));
    }
}

static bool oneShotRunFailed(const CallRunOutcome& outcome) {
    return !outcome.failure.isEmpty() || outcome.status.endsWith(QLatin1String("failed"));
}

// "analysis failed <name>", and the run's own sentence when it gave one.
static QString oneShotFailureText(const CallRunOutcome& outcome) {
    QString text = outcome.status + u' ' + QFileInfo(outcome.notePath).fileName();
    if (!outcome.failure.isEmpty()) text += QStringLiteral(": ") + outcome.failure;
    return text;
}

static int oneShotPipelineMissing(const Request& request, QIODevice& err) {
    writeFailure(err, request.flag + QStringLiteral(": the call pipeline is not available in this build"));
    return 1;
}

int reanalyzeCall(const Request& request, CallPipelineRuns* pipeline, const QString& root, const QString& owner,
                  QIODevice& out, QIODevice& err) {
    if (!QFileInfo(request.file).isFile()) {
        writeFailure(err, QStringLiteral("REANALYZE-FAILED: note missing"));
        return 1;
    }
    if (!pipeline) return oneShotPipelineMissing(request, err);
    const CallRunOutcome outcome = pipeline->analyzeOnly(request.file, root, owner, CallRunOrigin::CommandLine);
    // Gone while the job waited for another process's run of it.
    if (outcome.notePath.isEmpty()) {
        writeFailure(err, QStringLiteral("REANALYZE-FAILED: note missing"));
        return 1;
    }
    const QString name = QFileInfo(outcome.notePath).fileName();
    if (oneShotRunFailed(outcome)) {
        writeFailure(err, QStringLiteral("REANALYZE-FAILED: ") + oneShotFailureText(outcome));
        return 1;
    }
    writeResult(out, QStringLiteral("REANALYZED: ") + name);
    return 0;
}

int reprocessCall(const Request& request, CallPipelineRuns* pipeline, const QString& root, const QString& owner,
                  QIODevice& out, QIODevice& err) {
    const std::optional<QString> text = noteOperand(request.file);
    const std::optional<QString> audio = text ? Frontmatter::value(*text, QStringLiteral("audio")) : std::nullopt;
    if (!audio) {
        writeFailure(err, QStringLiteral("REPROCESS-FAILED: note or audio field missing"));
        return 1;
    }
    if (!pipeline) return oneShotPipelineMissing(request, err);
    const CallRunOutcome outcome = pipeline->retranscribe(request.file, root, owner, request.language, CallRunOrigin::CommandLine);
    if (outcome.notePath.isEmpty()) {
        writeFailure(err, QStringLiteral("REPROCESS-FAILED: note or audio field missing"));
        return 1;
    }
    const QString name = QFileInfo(outcome.notePath).fileName();
    if (oneShotRunFailed(outcome)) {
        writeFailure(err, QStringLiteral("REPROCESS-FAILED: ") + oneShotFailureText(outcome));
        return 1;
    }
    writeResult(out, QStringLiteral("REPROCESSED: ") + name);
    return 0;
}

}  // namespace OneShotJobs

OneShotServices& OneShotServices::shared() {
    static OneShotServices services;
    return services;
}

OneShotServices OneShotServices::live() {
    OneShotServices services;
    services.report = &ProbeJobs::report;
    services.cleanTranscript = [](const QString& note, const QString& root) -> std::optional<CleanResult> {
        const auto result = TranscriptCleaner::run(note, root);
        if (!result) return std::nullopt;
        const TranscriptCleaner::Report& r = result->report;
        return CleanResult{r.status(), r.turns, r.cleaned, r.unchanged, r.rejected, r.unavailable, r.skipped,
                           r.rawWords, r.cleanWords, result->notWritten};
    };
    return services;
}
