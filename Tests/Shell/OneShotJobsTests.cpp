// Reading a one-shot launch's arguments, and the jobs' results.
#include "OneShotJobs.h"

#include "CallPipelineRuns.h"
#include "TextLiterals.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString inWorkingDir(const char* name) { return QDir::current().absoluteFilePath(QString::fromUtf8(name)); }

QStringList launch(std::initializer_list<const char*> arguments) {
    QStringList list{s("/usr/bin/quillory")};
    for (const char* a : arguments) list << QString::fromUtf8(a);
    return list;
}

TEST(OneShotPlan, ArgumentsToJobsAndOperands) {
    using R = OneShotJobs::Request;
    auto job = [](const char* flag, const char* file) {
        R r;
        r.flag = QString::fromUtf8(flag);
        r.file = inWorkingDir(file);
        return r;
    };
    struct Case {
        const char* name;
        QStringList arguments;
        std::function<void(R&)> expected;  // applied to job(flag, first operand)
        const char* flag;
        const char* file;
    } cases[] = {
        {"analyze with a dashed owner", launch({"-analyzeNote", "n.md", "t.txt", "-Ann"}),
         [](R& r) { r.transcript = inWorkingDir("t.txt"); r.owner = s("-Ann"); r.mainThread = true; }, "-analyzeNote", "n.md"},
        {"analyze without owner", launch({"-analyzeNote", "n.md", "t.txt"}),
         [](R& r) { r.transcript = inWorkingDir("t.txt"); r.owner = s("Owner"); r.mainThread = true; }, "-analyzeNote", "n.md"},
        {"scribe probe on the system channel", launch({"-scribeProbe", "a.caf", "sys", "de"}),
         [](R& r) { r.second = s("sys"); r.channel = 1; r.language = s("de"); }, "-scribeProbe", "a.caf"},
        {"scribe probe: trailing operands end at a dash", launch({"-scribeProbe", "a.caf", "mic", "-x", "de"}),
         [](R& r) { r.second = s("mic"); }, "-scribeProbe", "a.caf"},
        {"diarization thresholds", launch({"-diarProbe", "x.caf", "sys", "0.5,0.6", "x,0.7"}),
         [](R& r) { r.second = s("sys"); r.channel = 1; r.thresholds = {0.5, 0.6, 0.7}; }, "-diarProbe", "x.caf"},
        {"voice bench with limit and folder", launch({"-voiceBench", "lib", "40", "out"}),
         [](R& r) { r.second = s("40"); r.maxCalls = 40; r.outDir = inWorkingDir("out"); }, "-voiceBench", "lib"},
        {"voice bench, folder only", launch({"-voiceBench", "lib", "out"}),
         [](R& r) { r.second = s("out"); r.outDir = inWorkingDir("out"); }, "-voiceBench", "lib"},
        {"voice samples with a purity", launch({"-voiceBench", "samples.json", "--min-purity", "0.8"}),
         [](R& r) { r.minPurity = 0.8; }, "-voiceBench", "samples.json"},
        {"backfill with --out and a limit", launch({"-voiceBackfill", "lib", "12", "--out", "g.json"}),
         [](R& r) { r.second = s("12"); r.maxCalls = 12; r.out = s("g.json"); }, "-voiceBackfill", "lib"},
        {"leak probe honours --force only", launch({"-leakProbe", "a.caf", "-force"}),
         [](R& r) { r.forceClean = true; }, "-leakProbe", "a.caf"},
        {"leak probe with --force and a language", launch({"-leakProbe", "a.caf", "en", "--force"}),
         [](R& r) { r.second = s("en"); r.language = s("en"); r.force = true; }, "-leakProbe", "a.caf"},
        {"coverage with a root and --asr", launch({"-coverageProbe", "notes", "lib", "--asr"}),
         [](R& r) { r.second = s("lib"); r.asr = true; }, "-coverageProbe", "notes"},
        {"redecode raw operand", launch({"-redecodeProbe", "a.caf", "raw"}), [](R& r) { r.second = s("raw"); },
         "-redecodeProbe", "a.caf"},
        {"reprocess with a language", launch({"-reprocessCall", "c.md", "fr"}),
         [](R& r) { r.second = s("fr"); r.language = s("fr"); r.mainThread = true; }, "-reprocessCall", "c.md"},
        {"reprocess: a dashed second operand is no language", launch({"-reprocessCall", "c.md", "-x"}),
         [](R& r) { r.mainThread = true; }, "-reprocessCall", "c.md"},
        {"the first operand may begin with a dash", launch({"-reanalyzeCall", "-odd.md"}),
         [](R& r) { r.mainThread = true; }, "-reanalyzeCall", "-odd.md"},
        {"clean with -force", launch({"-cleanTranscript", "c.md", "-force"}),
         [](R& r) { r.forceClean = true; r.mainThread = true; }, "-cleanTranscript", "c.md"},
    };
    for (const Case& c : cases) {
        const OneShotJobs::Plan plan = OneShotJobs::plan(c.arguments);
        ASSERT_EQ(plan.jobs.size(), 1u) << c.name;
        R expected = job(c.flag, c.file);
        c.expected(expected);
        EXPECT_EQ(plan.jobs[0], expected) << c.name;
    }
}

TEST(OneShotPlan, FlagsWithoutOperandsAndSeveralJobs) {
    struct Case {
        const char* name;
        QStringList arguments;
        QStringList jobs;
        QStringList without;
    } cases[] = {
        {"analyze with a note only", launch({"-analyzeNote", "note.md"}), {}, {s("-analyzeNote")}},
        {"a flag as the last argument", launch({"-aecProbe"}), {}, {s("-aecProbe")}},
        {"two probes, table order", launch({"-langProbe", "b.caf", "-aecProbe", "a.caf"}), {s("-aecProbe"), s("-langProbe")}, {}},
        {"one with, one without", launch({"-shadowProbe", "a.caf", "-cleanTranscript"}), {s("-shadowProbe")}, {s("-cleanTranscript")}},
        {"the first occurrence counts", launch({"-aecProbe", "a.caf", "-aecProbe"}), {s("-aecProbe")}, {}},
    };
    for (const Case& c : cases) {
        const OneShotJobs::Plan plan = OneShotJobs::plan(c.arguments);
        QStringList flags;
        for (const auto& r : plan.jobs) flags << r.flag;
        EXPECT_EQ(flags, c.jobs) << c.name;
        EXPECT_EQ(plan.withoutOperands, c.without) << c.name;
    }
    EXPECT_EQ(OneShotJobs::jobOrder().size() + 1, 19) << "the order holds every flag but -storeKey";
}

TEST(OneShotPlan, CoverageTargets) {
    QTemporaryDir dir;
    for (const char* name : {"b.md", "a.md", "c.txt", "d.MD"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(OneShotJobs::coverageTargets(dir.path()), (QStringList{dir.filePath(s("a.md")), dir.filePath(s("b.md"))}));
    EXPECT_EQ(OneShotJobs::coverageTargets(dir.filePath(s("c.txt"))), QStringList{dir.filePath(s("c.txt"))});
    QTemporaryDir empty;
    EXPECT_TRUE(OneShotJobs::coverageTargets(empty.path()).isEmpty());
}

class StatusPipeline final : public CallPipelineRuns {
public:
    explicit StatusPipeline(QString status) : m_status(std::move(status)) {}
    void process(const QString&, const QString&, const QString&, const QString&, const std::optional<QString>&) override {}
    CallRunOutcome analyzeOnly(const QString& note, const QString&, const QString&) override { return {note, m_status}; }
    CallRunOutcome retranscribe(const QString& note, const QString&, const QString&, const std::optional<QString>& language) override {
        lastLanguage = language;
        return {note, m_status};
    }
    std::optional<QString> lastLanguage;

private:
    QString m_status;
};

TEST(OneShotJobs, ReRunsReportTheirFinalStatus) {
    QTemporaryDir dir;
    const QString note = dir.filePath(s("call.md"));
    {
        QFile file(note);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("---\nstatus: analyzed\naudio: a.m4a\n---\n");
    }
    const QString bare = dir.filePath(s("bare.md"));
    {
        QFile file(bare);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("---\nstatus: analyzed\n---\n");
    }
    struct Case {
        const char* name;
        bool reprocess;
        QString file;
        std::optional<QString> status;  // none: no pipeline
        int exit;
        QString out;
        QString err;
    } cases[] = {
        {"reanalyzed", false, note, s("analyzed"), 0, s("REANALYZED: call.md\n"), {}},
        {"analysis failed", false, note, s("analysis failed"), 1, {}, s("REANALYZE-FAILED: analysis failed call.md\n")},
        {"reprocessed", true, note, s("analyzed"), 0, s("REPROCESSED: call.md\n"), {}},
        {"transcription failed", true, note, s("transcription failed"), 1, {}, s("REPROCESS-FAILED: transcription failed call.md\n")},
        {"no audio field", true, bare, s("analyzed"), 1, {}, s("REPROCESS-FAILED: note or audio field missing\n")},
        {"missing note", true, dir.filePath(s("gone.md")), s("analyzed"), 1, {}, s("REPROCESS-FAILED: note or audio field missing\n")},
        {"missing note to analyse", false, dir.filePath(s("gone.md")), s("analyzed"), 1, {}, s("REANALYZE-FAILED: note missing\n")},
        {"no pipeline", false, note, std::nullopt, 1, {}, s("-reanalyzeCall: the call pipeline is not available in this build\n")},
    };
    for (const Case& c : cases) {
        StatusPipeline pipeline(c.status.value_or(QString()));
        OneShotJobs::Request request;
        request.flag = c.reprocess ? s("-reprocessCall") : s("-reanalyzeCall");
        request.file = c.file;
        request.language = s("de");
        QBuffer out, err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        CallPipelineRuns* const runner = c.status ? &pipeline : nullptr;
        const int exit = c.reprocess ? OneShotJobs::reprocessCall(request, runner, dir.path(), s("Ann"), out, err)
                                     : OneShotJobs::reanalyzeCall(request, runner, dir.path(), s("Ann"), out, err);
        EXPECT_EQ(exit, c.exit) << c.name;
        EXPECT_EQ(QString::fromUtf8(out.data()), c.out) << c.name;
        EXPECT_EQ(QString::fromUtf8(err.data()), c.err) << c.name;
        if (c.reprocess && c.exit == 0) {
            EXPECT_EQ(pipeline.lastLanguage, s("de")) << c.name;
        }
    }
}

TEST(OneShotLaunch, TheRealProgramEndsAJobWithoutOperands) {
    struct Case {
        QStringList arguments;
        QString err;
        QString outStart;
    } cases[] = {
        {{s("-analyzeNote"), s("note.md")}, s("NO-JOB: -analyzeNote without the operands it needs\n"), {}},
        {{s("-aecProbe")}, s("NO-JOB: -aecProbe without the operands it needs\n"), {}},
        {{s("-reanalyzeCall"), s("missing.md")}, s("REANALYZE-FAILED: note missing\n"), {}},
        // A probe that could not measure prints its report and fails.
        {{s("-aecProbe"), s("a.caf")}, {}, s("AEC-PROBE a.caf: failed (No audio file at ")},
    };
    for (const Case& c : cases) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLORY_BINARY), c.arguments);
        ASSERT_TRUE(process.waitForFinished(30000)) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(process.exitCode(), 1) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), c.err) << c.arguments.join(u' ').toStdString();
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(c.outStart)) << out.toStdString();
    }
}

}  // namespace
