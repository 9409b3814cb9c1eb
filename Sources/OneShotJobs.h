#pragma once

#include "ProbeReport.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class CallPipelineRuns;

// The one-shot command-line jobs: which jobs a launch's arguments start and
// with which operands, and the jobs this program runs itself. Operations of
// other components (probes, benches, voice jobs, transcript cleanup) are
// reached through `OneShotServices`; a job whose operation is missing says so
// and fails.
namespace OneShotJobs {

struct Request {
    QString flag;
    QString file;                   // the first operand, as a path from the working directory
    std::optional<QString> second;  // the second operand unless it begins with "-"
    QString transcript;             // "-analyzeNote": its second operand, taken unchanged
    QString owner;                  // "-analyzeNote": the third operand, or "Owner"
    int channel = 0;                // 1 when a trailing operand is "sys"
    std::optional<QString> language;
    std::vector<double> thresholds;  // "-diarProbe"
    std::optional<qint64> maxCalls;  // "-voiceBench", "-voiceBackfill"
    std::optional<QString> outDir;   // "-voiceBench" over a library; absent: the per-user default folder
    bool samplesFile = false;        // "-voiceBench" given a written ".json" samples file
    std::optional<QString> out;      // "--out"
    std::optional<QString> evidence; // "--evidence"
    double minPurity = 0;
    double minSeconds = 0;
    bool asr = false;       // "--asr"
    bool force = false;     // "--force" (the leak probe)
    bool forceClean = false;  // "-force" (the transcript cleanup)
    bool simulate = false;  // "--simulate"
    bool mainThread = false;  // runs on the main thread after start-up; else on a thread of its own
    bool operator==(const Request&) const = default;
};

struct Plan {
    std::vector<Request> jobs;
    // One-shot flags present without the operands they need, in argument order.
    QStringList withoutOperands;
};

// The jobs in the order they are looked for ("-storeKey" is not among them:
// it always runs first and alone). A "-voiceBench" over a samples file is the
// last job: it runs inside start-up and ends the process, so no later flag
// is looked at.
Plan plan(const QStringList& arguments);
QStringList jobOrder();

// Decimal, an optional sign, fitting 64 bits; anything else is none.
std::optional<qint64> integerOperand(const QString& text);

// "NO-JOB: " + the flag + " without the operands it needs".
QString noJobText(const QString& flag);

// The notes a coverage probe reads: the path itself, or a folder's ".md"
// entries in path order.
QStringList coverageTargets(const QString& path);

// A job's note operand as UTF-8 text with line feeds. Regular files only, as
// the probes read theirs: a FIFO or a device named like a note would hold the
// job or feed it without end. Nothing when it cannot be read.
std::optional<QString> noteOperand(const QString& path);

// One line of a job: a result to `out` with its control characters shown as
// escapes, a failure to `err` cleaned as a log line is. A name or an error
// in it comes from outside and never starts a line of its own.
void writeResult(QIODevice& out, const QString& line);
void writeFailure(QIODevice& err, const QString& line);

// Jobs of this program. Each writes its result lines to `out`, failures to
// `err`, and returns the exit status.
int analyzeNote(const Request& request, const QString& root, QIODevice& out, QIODevice& err);
int reanalyzeCall(const Request& request, CallPipelineRuns* pipeline, const QString& root, const QString& owner,
                  QIODevice& out, QIODevice& err);
int reprocessCall(const Request& request, CallPipelineRuns* pipeline, const QString& root, const QString& owner,
                  QIODevice& out, QIODevice& err);

}  // namespace OneShotJobs

// Operations of other components that one-shot jobs run. Each component sets
// its entry before the dispatcher runs (in main); an empty entry means the job
// is not available in this build.
struct OneShotServices {
    // A probe or bench: the report for a request. The job prints its text and
    // ends with status 1 when it could not measure.
    using Report = std::function<ProbeReport(const OneShotJobs::Request&)>;
    // The report per flag ("-aecProbe", "-voiceBench", ...).
    std::function<Report(const QString& flag)> report;

    struct CleanResult {
        QString status;  // "clean", "partial" or "raw"
        int turns = 0, cleaned = 0, unchanged = 0, rejected = 0, unavailable = 0, skipped = 0;
        int rawWords = 0, cleanWords = 0;
        QString notWritten;  // why the note was left as it was; empty when it was written
    };
    // Cleans one note's Conversation; nothing when the note has none or no audio.
    std::function<std::optional<CleanResult>(const QString& note, const QString& root)> cleanTranscript;

    static OneShotServices& shared();
    // The program's own table: the probes and benches, the transcript cleaner.
    static OneShotServices live();
};
