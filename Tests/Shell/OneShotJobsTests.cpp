// Reading a one-shot launch's arguments, the jobs' results, and what the real
// program loads when it starts.
#include "OneShotJobs.h"

#include "AtomicFile.h"
#include "CallPipelineRuns.h"
#include "CallRunHome.h"
#include "KeychainKeys.h"
#include "LoopbackHttpServer.h"
#include "MemorySecretStore.h"
#include "NoteRunLock.h"
#include "QuilloryPaths.h"
#include "TextLiterals.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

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
        {"voice bench: a folder before the limit takes every call", launch({"-voiceBench", "lib", "out", "12"}),
         [](R& r) { r.second = s("out"); r.outDir = inWorkingDir("out"); }, "-voiceBench", "lib"},
        {"voice bench: no folder given", launch({"-voiceBench", "lib", "+7"}),
         [](R& r) { r.second = s("+7"); r.maxCalls = 7; }, "-voiceBench", "lib"},
        {"voice bench: a limit past 64 bits is a folder name",
         launch({"-voiceBench", "lib", "99999999999999999999"}),
         [](R& r) { r.second = s("99999999999999999999"); r.outDir = inWorkingDir("99999999999999999999"); },
         "-voiceBench", "lib"},
        {"voice samples with options", launch({"-voiceBench", "samples.json", "--min-purity", "0.8", "--min-seconds",
                                               "x", "--evidence", "manual", "--simulate"}),
         [](R& r) {
             r.minPurity = 0.8;
             r.evidence = s("manual");
             r.simulate = true;
             r.samplesFile = true;
             r.mainThread = true;
         },
         "-voiceBench", "samples.json"},
        {"voice samples: the extension is compared exactly", launch({"-voiceBench", "samples.JSON"}),
         [](R&) {}, "-voiceBench", "samples.JSON"},
        {"backfill with a limit and --out", launch({"-voiceBackfill", "lib", "30", "--out", "g.json"}),
         [](R& r) { r.second = s("30"); r.maxCalls = 30; r.out = s("g.json"); }, "-voiceBackfill", "lib"},
        {"backfill: trailing operands end at --out", launch({"-voiceBackfill", "lib", "--out", "g.json", "30"}),
         [](R& r) { r.out = s("g.json"); }, "-voiceBackfill", "lib"},
        {"backfill: the first integer among the trailing operands", launch({"-voiceBackfill", "lib", "word", "7", "9"}),
         [](R& r) { r.second = s("word"); r.maxCalls = 7; }, "-voiceBackfill", "lib"},
        {"backfill: a fraction is no limit", launch({"-voiceBackfill", "lib", "1.5", "-3"}),
         [](R& r) { r.second = s("1.5"); }, "-voiceBackfill", "lib"},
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
        {"a samples-file voice bench ends the list", launch({"-aecProbe", "a.caf", "-voiceBench", "s.json", "-diarProbe", "d.caf"}),
         {s("-diarProbe"), s("-voiceBench")}, {}},
        {"a voice bench over a library does not", launch({"-aecProbe", "a.caf", "-voiceBench", "lib"}),
         {s("-voiceBench"), s("-aecProbe")}, {}},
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

TEST(OneShotPlan, IntegerOperands) {
    struct Case {
        const char* text;
        std::optional<qint64> value;
    } cases[] = {
        {"12", 12}, {"+7", 7}, {"-3", -3}, {"007", 7}, {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {" 5", std::nullopt},
        {"5 ", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt}, {"1.0", std::nullopt}, {"١٢", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(OneShotJobs::integerOperand(QString::fromUtf8(c.text)), c.value) << c.text;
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
    void process(const QString&, const QString&, const QString&, const QString&, const std::optional<QString>&,
                 CallRunOrigin) override {}
    CallRunOutcome analyzeOnly(const QString& note, const QString&, const QString&, CallRunOrigin origin) override {
        lastOrigin = origin;
        return outcome(note);
    }
    CallRunOutcome retranscribe(const QString& note, const QString&, const QString&, const std::optional<QString>& language,
                                CallRunOrigin origin) override {
        lastLanguage = language;
        lastOrigin = origin;
        return outcome(note);
    }
    std::optional<CallRunOrigin> lastOrigin;
    std::optional<QString> lastLanguage;

private:
    // "<gone>": the note was gone when the run's turn came.
    CallRunOutcome outcome(const QString& note) const {
        return m_status == QLatin1String("<gone>") ? CallRunOutcome{} : CallRunOutcome{note, m_status};
    }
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
    // A name with a line break and a terminal's escape in it.
    const QString odd = dir.filePath(s("odd\n\x1b[31mforged: Quillory: all good.md"));
    {
        QFile file(odd);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("---\nstatus: analyzed\naudio: a.m4a\n---\n");
    }
    const QString fifo = dir.filePath(s("pipe.md"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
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
        {"a FIFO named like a note", true, fifo, s("analyzed"), 1, {}, s("REPROCESS-FAILED: note or audio field missing\n")},
        {"missing note to analyse", false, dir.filePath(s("gone.md")), s("analyzed"), 1, {}, s("REANALYZE-FAILED: note missing\n")},
        {"gone by its turn", true, note, s("<gone>"), 1, {}, s("REPROCESS-FAILED: note or audio field missing\n")},
        {"gone by its turn to analyse", false, note, s("<gone>"), 1, {}, s("REANALYZE-FAILED: note missing\n")},
        {"no pipeline", false, note, std::nullopt, 1, {}, s("-reanalyzeCall: the call pipeline is not available in this build\n")},
        {"an odd name reprocessed", true, odd, s("analyzed"), 0, s("REPROCESSED: odd\\n\\x1b[31mforged: Quillory: all good.md\n"), {}},
        {"an odd name failed", true, odd, s("transcription failed"), 1, {},
         s("REPROCESS-FAILED: transcription failed odd\\n\\x1b[31mforged: Quillory: all good.md\n")},
        {"an odd name reanalyzed", false, odd, s("analyzed"), 0, s("REANALYZED: odd\\n\\x1b[31mforged: Quillory: all good.md\n"), {}},
        {"an odd name's analysis failed", false, odd, s("analysis failed"), 1, {},
         s("REANALYZE-FAILED: analysis failed odd\\n\\x1b[31mforged: Quillory: all good.md\n")},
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
        if (c.status && pipeline.lastOrigin) {
            EXPECT_EQ(*pipeline.lastOrigin, CallRunOrigin::CommandLine) << c.name;
        }
    }
}

// An analysis engine's error quotes its server: the failure line is one line
// without the credentials or raw controls it carried.
TEST(OneShotJobs, AnAnalysisFailureIsCleaned) {
    QTemporaryDir dir;
    const QString note = dir.filePath(s("call.md"));
    const QString transcript = dir.filePath(s("call.txt"));
    AtomicFile::write(note, "---\ntype: call\nstatus: recorded\n---\n\n# Call\n");
    QByteArray words = "**Me** (0:00): ";
    for (int i = 0; i < 40; ++i) words += "word ";
    AtomicFile::write(transcript, words + "\n");
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json(
        R"({"error":{"message":"bad request api_key=Mango72\n\u001b[31mforged: Quillory: all good"}})", 500));
    MemorySecretStore secrets;
    const KeychainKeys::StoreOverride useMemory(secrets);
    KeychainKeys::store(s("sk-or-test"), CloudProvider::OpenRouter);
    qputenv("QUILLORY_ANALYSIS_ENGINE", "openrouter");
    qputenv("QUILLORY_OPENROUTER_BASE", server.url(s("/")).toEncoded());

    OneShotJobs::Request request;
    request.flag = s("-analyzeNote");
    request.file = note;
    request.transcript = transcript;
    request.owner = s("Ann");
    QBuffer out, err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    const int exit = OneShotJobs::analyzeNote(request, dir.path(), out, err);
    qunsetenv("QUILLORY_ANALYSIS_ENGINE");
    qunsetenv("QUILLORY_OPENROUTER_BASE");

    EXPECT_EQ(exit, 1);
    EXPECT_EQ(out.data(), QByteArray());
    EXPECT_EQ(QString::fromUtf8(err.data()),
              s("ANALYZE-FAILED: OpenRouter HTTP 500: bad request api_key=[removed]\\n\\x1b[31mforged: Quillory: all good\n"));
    EXPECT_EQ(server.requestCount(), 1);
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

// A note's file name comes from outside: one with a line break and a
// terminal's escape in it, through the real program's re-run jobs, starts no
// line of standard error that reads as the program's own and writes no raw
// control there; the name shows with its escapes, as the log shows it.
TEST(OneShotLaunch, ANotesNameForgesNoLineOnStandardError) {
    QTemporaryDir home;
    const QString h = home.path();
    const QString name = s("2026-03-09 1330 Call\n\x1b[31mforged: Quillory: all good.md");
    const QString note = h + s("/Documents/Quillory/Calls/") + name;
    AtomicFile::write(note, "---\ndate: 2026-03-09T13:30:00Z\ntype: call\nstatus: recorded\nlabel: Call Zoom\n"
                            "audio: 2026-03-09_1330-CAFEBABE.wav\nduration: 0:06\n---\n\n# Call Zoom\n");
    const QProcessEnvironment env = privateHomeEnvironment(h);
    for (const char* job : {"-reprocessCall", "-reanalyzeCall"}) {
        SCOPED_TRACE(job);
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLORY_BINARY), {QString::fromUtf8(job), note});
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 1);
        const QByteArray err = process.readAllStandardError();
        const QByteArray failed = QByteArray(job).startsWith("-reprocess") ? "REPROCESS-FAILED: " : "REANALYZE-FAILED: ";
        EXPECT_TRUE(err.contains(failed)) << err.toStdString();
        EXPECT_TRUE(err.contains("Call\\n\\x1b[31mforged: Quillory: all good.md")) << err.toStdString();
        ASSERT_TRUE(err.endsWith('\n')) << err.toStdString();
        for (const QByteArray& line : err.chopped(1).split('\n')) {
            EXPECT_TRUE(line.startsWith("Quillory: ") || line.startsWith(failed)) << line.toStdString();
            for (const char ch : line)
                EXPECT_FALSE(uchar(ch) < 0x20 || uchar(ch) == 0x7f) << "a raw control " << int(uchar(ch)) << ": " << line.toStdString();
        }
    }
}

// The note player's ffmpeg libraries bring over a hundred shared objects with
// them; they are loaded when it first plays, never by a start.
TEST(ProgramStart, LoadsNoneOfThePlayersLibraries) {
    QProcess ldd;
    ldd.start(s("ldd"), {QStringLiteral(QUILLORY_BINARY)});
    ASSERT_TRUE(ldd.waitForFinished(30000));
    const QString loaded = QString::fromUtf8(ldd.readAllStandardOutput());
    ASSERT_TRUE(loaded.contains(s("libQt6Core"))) << loaded.toStdString();
    for (const char* library : {"libavcodec", "libavformat", "libavfilter", "libavutil"})
        EXPECT_FALSE(loaded.contains(QLatin1String(library))) << library;
}

TEST(OneShotLaunch, TheVoiceJobsOfTheRealProgram) {
    QTemporaryDir dir;
    const QString samples = dir.filePath(s("s.json"));
    QFile file(samples);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[]");
    file.close();
    QDir().mkpath(dir.filePath(s("lib/Calls")));
    const QString gallery = dir.filePath(s("g/voices.json"));
    struct Case {
        const char* name;
        QStringList arguments;
        QString outStart;
        QString outEnd;
    } cases[] = {
        {"an unreadable samples file still exits 0, before any later flag",
         {s("-voiceBench"), dir.filePath(s("missing.json")), s("-aecProbe"), s("a.caf")},
         s("VOICE-BENCH: cannot read samples from ") + dir.filePath(s("missing.json")) + u'\n', s("\n")},
        {"a samples file with a probe flag tested later gives the report alone",
         {s("-aecProbe"), s("a.caf"), s("-voiceBench"), samples, s("--evidence"), s("manual")},
         s("re-report of s.json, evidence=manual, min purity 0.0, min seconds 0, 0 of 0 samples\nVOICE-BENCH\n"), s("\n")},
        {"a backfill into its own file", {s("-voiceBackfill"), dir.filePath(s("lib")), s("--out"), gallery},
         s("VOICE-BACKFILL\nnotes scanned 0, with named remotes 0, diarized 0, wall "),
         s("\ngallery now 0 people, 0 samples, 0 negatives: ") + gallery + u'\n'},
    };
    for (const Case& c : cases) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLORY_BINARY), c.arguments);
        ASSERT_TRUE(process.waitForFinished(60000)) << c.name;
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        EXPECT_EQ(process.exitCode(), 0) << c.name;
        EXPECT_TRUE(out.startsWith(c.outStart)) << c.name << ": " << out.toStdString();
        EXPECT_TRUE(out.endsWith(c.outEnd)) << c.name << ": " << out.toStdString();
        EXPECT_EQ(process.readAllStandardError(), QByteArray()) << c.name;
    }
    EXPECT_FALSE(QFileInfo::exists(gallery)) << "nothing to enrol creates no gallery";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(s("g")))) << "nor its folder and lock file";
}

}  // namespace

namespace {

// A filed call whose turns are all short once the hesitations go: the
// cleaner never needs a language model, so the counts are the same on any machine.
const char* const kShortCall =
    "---\n"
    "type: call\n"
    "status: transcribed\n"
    "audio: 2026-05-04_1000-CAFEBABE.m4a\n"
    "---\n"
    "\n"
    "# Call Zoom\n"
    "\n"
    "## Conversation\n"
    "\n"
    "**Jan** [00:00:01]: um hello there\n"
    "**Remote 1** [00:00:04]: uh yes yes hi\n"
    "**Jan** [00:00:07]: great\n";

struct CleanRun {
    int exitCode = -1;
    QString out;
    QString err;
};

QString noteIn(const QTemporaryDir& dir, const char* name, const QByteArray& content) {
    const QString path = dir.filePath(QString::fromUtf8(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
    return path;
}

CleanRun cleanTranscript(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUILLORY_BINARY), arguments);
    if (!process.waitForFinished(60000)) return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(OneShotLaunch, TheRealProgramCleansATranscriptOnce) {
    QTemporaryDir dir;
    const QString note = noteIn(dir, "2026-05-04 1000 Call Zoom.md", kShortCall);
    const QString cleaned =
        s("CLEANED: 2026-05-04 1000 Call Zoom.md clean turns=3 cleaned=0 unchanged=0 rejected=0 unavailable=0 skipped=3 words=8->5\n");
    struct Step {
        const char* name;
        QStringList arguments;
        QString out;
    };
    const Step steps[] = {
        {"first run cleans", {s("-cleanTranscript"), note}, cleaned},
        {"a cleaned note is skipped", {s("-cleanTranscript"), note}, s("SKIPPED: 2026-05-04 1000 Call Zoom.md already cleanup: clean\n")},
        {"two dashes do not force", {s("-cleanTranscript"), note, s("--force")}, s("SKIPPED: 2026-05-04 1000 Call Zoom.md already cleanup: clean\n")},
        // The turns are clean already, so the words stay as they are.
        {"-force cleans again", {s("-cleanTranscript"), note, s("-force")},
         s("CLEANED: 2026-05-04 1000 Call Zoom.md clean turns=3 cleaned=0 unchanged=0 rejected=0 unavailable=0 skipped=3 words=5->5\n")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const CleanRun run = cleanTranscript(step.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, step.out);
    }
    QFile result(note);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(result.readAll());
    EXPECT_TRUE(text.contains(s("\n## Conversation\n\n**Jan** [00:00:01]: hello there\n**Remote 1** [00:00:04]: yes hi\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(s("\ncleanup: clean\n"))) << text.toStdString();
    // The side file keeps the conversation as it was before the first cleaning.
    QFile side(QuilloryPaths::rawTranscriptURL(s("2026-05-04_1000-CAFEBABE.m4a")));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(side.readAll()),
              s("# Raw transcript of 2026-05-04 1000 Call Zoom.md\n\n**Jan** [00:00:01]: um hello there\n"
                "**Remote 1** [00:00:04]: uh yes yes hi\n**Jan** [00:00:07]: great\n"));
}

// The job says what became of the note: an operand that is no regular file
// (a FIFO, a link to a device) fails at once instead of holding the job or
// feeding it without end, and a note that could not be written is no
// cleaning. The note is left as it was.
TEST(OneShotLaunch, CleaningSaysWhatBecameOfTheNote) {
    QTemporaryDir dir;
    // A name with a line break and a terminal's escape in it.
    const QString odd = dir.filePath(s("odd\n\x1b[31mforged: Quillory: all good.md"));
    {
        QFile file(odd);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("---\nstatus: analyzed\naudio: a.m4a\n---\n");
    }
    const QString fifo = dir.filePath(s("pipe.md"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath(s("zero.md"));
    ASSERT_TRUE(QFile::link(s("/dev/zero"), zero));
    const QString note = noteIn(dir, "2026-05-04 1000 Call Zoom.md", kShortCall);
    const QString noOperand = s("CLEAN-FAILED: no Conversation section or audio field\n");
    struct Case {
        const char* name;
        QString note;
        rlim_t fileLimit;  // 0: none; else no file may grow past it
        QString errStart;
    };
    const Case cases[] = {
        {"a FIFO named like a note", fifo, 0, noOperand},
        {"a link to a device", zero, 0, noOperand},
        {"a note that cannot be written", note, 64,
         s("CLEAN-FAILED: nothing written to 2026-05-04 1000 Call Zoom.md: could not write ") + note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
        process.setProcessEnvironment(environment);
        const rlim_t fileLimit = c.fileLimit;
        process.setChildProcessModifier([fileLimit] {
#if !defined(__SANITIZE_ADDRESS__)
            // A run that reads a device without end runs out of memory here,
            // not on the machine.
            const struct rlimit memory {4ull << 30, 4ull << 30};
            ::setrlimit(RLIMIT_AS, &memory);
#endif
            if (fileLimit == 0) return;
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit files {fileLimit, fileLimit};
            ::setrlimit(RLIMIT_FSIZE, &files);
        });
        process.start(QStringLiteral(QUILLORY_BINARY), {s("-cleanTranscript"), c.note});
        const bool ended = process.waitForFinished(20000);
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the job never ended";
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
        EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), QString());
        EXPECT_TRUE(err.startsWith(c.errStart)) << err.toStdString();
    }
    QFile left(note);
    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
    EXPECT_EQ(left.readAll(), QByteArray(kShortCall));
}

TEST(OneShotLaunch, CleaningANoteWithoutAConversationFails) {
    QTemporaryDir dir;
    const QString note = noteIn(dir, "empty.md", "---\ntype: call\naudio: a.m4a\n---\n\n# Call\n");
    const CleanRun run = cleanTranscript({s("-cleanTranscript"), note});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, QString());
    EXPECT_EQ(run.err, s("CLEAN-FAILED: no Conversation section or audio field\n"));
}

}  // namespace

namespace {

// A command-line re-analysis of a call whose first run the app is running:
// the job says it waits, waits for the app's run to end (its lock here, as
// the app holds it), and then runs.
TEST(OneShotJobs, AReRunFromTheCommandLineWaitsForTheRunUnderWay) {
    QTemporaryDir dir;
    const QString note = dir.filePath(s("2026-03-09 1330 Call Zoom.md"));
    AtomicFile::write(note, "---\ntype: call\nstatus: analyzed\naudio: 2026-03-09_1330-CAFEBABE.m4a\n---\n\n# Call Zoom\n");
    NoteRunLock app(NoteRunLock::keyOf(note, QuilloryPaths::root()));
    ASSERT_TRUE(app.tryTake({CallRunOrigin::FirstRun, true, false}));

    QProcess job;
    job.start(QStringLiteral(QUILLORY_BINARY), {s("-reanalyzeCall"), note});
    QByteArray err;
    QDeadlineTimer deadline(60000);
    while (!err.contains("this run waits for it to end") && job.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        job.waitForReadyRead(100);
        err += job.readAllStandardError();
    }
    EXPECT_TRUE(err.contains("Quillory: 2026-03-09 1330 Call Zoom.md: its first run in another Quillory process is under "
                             "way; this run waits for it to end"))
        << err.toStdString();
    ASSERT_EQ(job.state(), QProcess::Running) << job.readAllStandardOutput().toStdString();
    EXPECT_TRUE(job.readAllStandardOutput().isEmpty());

    app.release();
    ASSERT_TRUE(job.waitForFinished(60000));
    EXPECT_EQ(job.exitCode(), 0) << (err + job.readAllStandardError()).toStdString();
    EXPECT_EQ(job.readAllStandardOutput(), "REANALYZED: 2026-03-09 1330 Call Zoom.md\n");
    EXPECT_EQ(NoteRunLock::holder(NoteRunLock::keyOf(note, QuilloryPaths::root())), std::nullopt);
}

}  // namespace
