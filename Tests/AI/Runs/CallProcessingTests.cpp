#include "CallProcessingFixture.h"
#include "AIEngineError.h"
#include "AtomicFile.h"
#include "CallCost.h"
#include "CallFailures.h"
#include "CallProcessing.h"
#include "CaptureJournal.h"
#include "CloudMeter.h"
#include "Frontmatter.h"
#include "JournalRows.h"
#include "Log.h"
#include "ModelStore.h"
#include "NoteEditor.h"
#include "NoteRunLock.h"
#include "OllamaEngine.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"
#include "ReservedPort.h"
#include "ScriptedEngine.h"
#include "SpeechModelFetch.h"
#include "SpeechServerConfig.h"
#include "SpeechServerError.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "VoiceGalleryMove.h"
#include "VoiceGalleryRefresh.h"
#include "VoiceGalleryStore.h"
#include "VoicePrintsFile.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <csignal>
#include <condition_variable>
#include <mutex>

namespace {

// The open-file-description lock calls of this process, failing as on a file
// system that cannot lock (NFS without its lock daemon, some FUSE mounts)
// while `gLockError` is set; while `gLockFileGoes` is set, every lock taken
// finds its file already removed, as when other processes keep taking and
// letting go of it.
std::atomic<int> gLockError{0};
std::atomic<bool> gLockFileGoes{false};

int lockCall(int (*next)(int, int, ...), int fd, int cmd, void* arg) {
    const bool lockCmd = cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK;
    if (lockCmd && gLockError) {
        errno = gLockError;
        return -1;
    }
    const int result = next(fd, cmd, arg);
    if (lockCmd && cmd != F_OFD_GETLK && result == 0 && gLockFileGoes) {
        char path[4096];
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), path, sizeof path - 1);
        if (n > 0) {
            path[n] = 0;
            ::unlink(path);
        }
    }
    return result;
}

}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
    static auto* next = reinterpret_cast<int (*)(int, int, ...)>(::dlsym(RTLD_NEXT, "fcntl"));
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    return lockCall(next, fd, cmd, arg);
}

extern "C" int fcntl64(int fd, int cmd, ...) {
    static auto* next = reinterpret_cast<int (*)(int, int, ...)>(::dlsym(RTLD_NEXT, "fcntl64"));
    va_list args;
    va_start(args, cmd);
    void* arg = va_arg(args, void*);
    va_end(args);
    return lockCall(next, fd, cmd, arg);
}

namespace {

TEST_F(CallProcessingRun, TheGoldenRoad) {
    const auto outcome = process();
    EXPECT_EQ(outcome, (CallProcessing::Outcome{renamed(), s("analyzed")}));
    EXPECT_EQ(seen, (QStringList{s("transcribe transcribing -"), s("clean transcribed")}));
    const QString text = note(renamed());
    EXPECT_EQ(Frontmatter::value(text, s("attribution")), s("diarized"));
    EXPECT_EQ(Frontmatter::value(text, s("transcript")), s("complete"));
    EXPECT_TRUE(text.contains(s("\n## Conversation\n\n**Jan** [00:00:02]: Hello Anna")));
    EXPECT_FALSE(QFile::exists(notePath));
    ASSERT_TRUE(QFile::exists(sidecarPath()));
    EXPECT_EQ(VoicePrints::decode(*AtomicFile::read(sidecarPath())), sidecarOf(s("2025-03-04_0910-ABCDEF12.m4a")));
    EXPECT_EQ(rows("voices-kept").size(), 1);
    EXPECT_EQ(rows("voice-match").size(), 1);
    EXPECT_EQ(logLines(s("pipeline complete for 2025-03-04 0910 Call Zoom.md")).size(), 1);
}

TEST_F(CallProcessingRun, EdgesOfTheFirstRun) {
    struct Case {
        const char* name;
        std::vector<Turn> turns;
        float speech;
        float covered;
        const char* label;
        int failures;
        const char* status;
        bool section;
        const char* transcriptKey;  // nullptr: absent
        const char* row;            // a journal row the run must leave, or nullptr
        int retryLines;
    };
    const Case cases[] = {
        {"no turns over 45 s", {}, 45, 0, "Call Zoom", 0, "transcription failed", false, nullptr, "transcript-empty", 0},
        {"no turns, a calling application", {}, 44, 0, "Call Zoom", 0, "analyzed", false, "<none>", nullptr, 0},
        {"44.9 s is not judged", callTurns(), 44.9f, 1, "Call Zoom", 0, "analyzed", true, nullptr, nullptr, 0},
        {"a share of 0.349 is partial", callTurns(), 100, 34.9f, "Call Zoom", 0, "analyzed", true, "partial", "transcript-incomplete", 0},
        {"a share of 0.35 is complete", callTurns(), 100, 35, "Call Zoom", 0, "analyzed", true, "complete", nullptr, 0},
        {"one analysis failure is retried", callTurns(), 60, 60, "Call Zoom", 1, "analyzed", true, "complete", nullptr, 1},
        {"two failures", callTurns(), 60, 60, "Call Zoom", 2, "analysis failed", true, "complete", nullptr, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        script = [&](const QString&) {
            CallPipeline::Transcription t;
            t.turns = c.turns;
            t.coverage = {c.covered, c.speech};
            return t;
        };
        home.write(s("Library/Calls/2025-03-04 0910 Call Zoom.md"),
                   QByteArray(kNote).replace("Call Zoom\naudio", QByteArray("") + c.label + "\naudio"));
        engineFailures = c.failures;
        const auto outcome = process();
        EXPECT_EQ(outcome.status, s(c.status)) << c.name;
        const QString text = note(outcome.notePath);
        EXPECT_EQ(text.contains(s("## Conversation")), c.section) << c.name;
        if (!c.transcriptKey) {
            EXPECT_FALSE(Frontmatter::value(text, s("transcript"))) << c.name;
        } else if (std::string(c.transcriptKey) != "<none>") {
            EXPECT_EQ(Frontmatter::value(text, s("transcript")), s(c.transcriptKey)) << c.name;
        }
        if (std::string(c.name).find("partial") == std::string::npos) {
            EXPECT_FALSE(text.contains(s("**Transcript incomplete.**"))) << c.name;
        }
        if (c.row) {
            EXPECT_EQ(rows(c.row).size(), 1) << c.name;
        }
        EXPECT_EQ(logLines(s("analysis retry")).size(), c.retryLines) << c.name;
        TearDown();
    }
}

TEST_F(CallProcessingRun, AnAmbientRecordingGoesToTheTrashOnlyOnItsFirstRun) {
    home.write(s("Library/Calls/2025-03-04 0910 Call Zoom.md"), QByteArray(kNote).replace("Call Zoom\naudio", "Call Firefox\naudio"));
    script = [](const QString&) {
        CallPipeline::Transcription t;
        t.turns = {{1, 2, s("hi"), s("Mic")}};
        t.coverage = {2, 30};
        t.voices = sidecarOf(s("2025-03-04_0910-ABCDEF12.m4a"));
        return t;
    };
    const QString before = note(notePath);
    const auto kept = run([&](CallProcessing& p) { return p.retranscribe(notePath, root, s("Jan")); });
    EXPECT_EQ(kept.status, s("transcription failed"));
    EXPECT_EQ(note(notePath), QString(before).replace(s("status: recorded"), s("status: transcription failed")));

    const auto outcome = process();
    EXPECT_EQ(outcome, (CallProcessing::Outcome{QString(), s("discarded")}));
    EXPECT_FALSE(QFile::exists(notePath));
    EXPECT_FALSE(QFile::exists(audioPath));
    const QString trash = home.dataHome() + s("/Trash/files/");
    EXPECT_TRUE(QFile::exists(trash + s("2025-03-04 0910 Call Zoom.md")));
    EXPECT_TRUE(QFile::exists(trash + s("2025-03-04_0910-ABCDEF12.m4a")));
    EXPECT_FALSE(QFile::exists(sidecarPath()));
    EXPECT_EQ(rows("discarded-ambient").size(), 1);
    EXPECT_EQ(rows("voice-match").size(), 0);
}

TEST_F(CallProcessingRun, AnAmbientNoteThatCannotGoToTheTrashStillGetsTheIndexRebuilt) {
    home.write(s("Library/Calls/2025-03-04 0910 Call Zoom.md"), QByteArray(kNote).replace("Call Zoom\naudio", "Call Firefox\naudio"));
    script = [](const QString&) {
        CallPipeline::Transcription t;
        t.turns = {{1, 2, s("hi"), s("Mic")}};
        t.coverage = {2, 30};
        return t;
    };
    // A plain file where the Trash folder belongs: no move can succeed.
    home.write(s(".local/share/Trash"), "not a folder");
    ASSERT_TRUE(QFileInfo(home.dataHome() + s("/Trash")).isFile());
    const auto outcome = process();
    EXPECT_EQ(outcome, (CallProcessing::Outcome{QString(), s("discarded")}));
    EXPECT_TRUE(QFile::exists(notePath));
    EXPECT_TRUE(QFile::exists(audioPath));
    EXPECT_EQ(rows("discarded-ambient").size(), 1);
    // The index was written again over the placeholder.
    EXPECT_TRUE(note(root + s("/INDEX.md")).startsWith(s("# Quillory Index\n"))) << note(root + s("/INDEX.md")).toStdString();
}

TEST_F(CallProcessingRun, ARenamedNoteCarriesTheCostAndTheProposals) {
    spend = 0.25;
    enrolAnnaFromAnEarlierCall();
    const auto outcome = process();
    ASSERT_EQ(outcome.notePath, renamed());
    const QString text = note(renamed());
    EXPECT_TRUE(Frontmatter::value(text, s("cloud_cost_usd")).has_value());
    EXPECT_EQ(VoiceMemory::provenance(text).value(s("Remote 1: Anna Lind")), s("voice 1.00 (1 sample)"));
    EXPECT_EQ(logLines(s("pipeline complete for 2025-03-04 0910 Call Zoom.md")).size(), 1);
}

TEST_F(CallProcessingRun, TheLocalModelIsWarmedOnceBeforeTranscription) {
    local = true;
    process();
    EXPECT_EQ(seen.mid(0, 2), (QStringList{s("warm-up"), s("transcribe transcribing -")}));
    EXPECT_EQ(seen.count(s("warm-up")), 1);
}

TEST_F(CallProcessingRun, ReRuns) {
    const auto first = process();
    ASSERT_EQ(first.status, s("analyzed"));
    notePath = first.notePath;
    const QString analysed = note(notePath);

    // A failed and an empty re-transcription change nothing but `status`.
    for (bool throws : {true, false}) {
        script = [throws](const QString&) -> CallPipeline::Transcription {
            if (throws) throw AIEngineError::notConfigured(s("no recogniser"));
            CallPipeline::Transcription t;
            t.coverage = {0, 30};
            return t;
        };
        const auto outcome = run([&](CallProcessing& p) { return p.retranscribe(notePath, root, s("Jan"), s("de")); });
        EXPECT_EQ(outcome.notePath, notePath) << throws;
        EXPECT_EQ(outcome.status, s("transcription failed")) << throws;
        EXPECT_FALSE(outcome.failure.isEmpty()) << throws;
        EXPECT_EQ(note(notePath), QString(analysed).replace(s("status: analyzed"), s("status: transcription failed"))) << throws;
    }
    EXPECT_EQ(seen.filter(s("transcribe")).last(), s("transcribe transcribing de"));

    // Back with turns: the old sections go, the owner's own stay.
    SetUp();
    AtomicFile::writeText(notePath, analysed + s("\n## My notes\n\nBring the ladder.\n"));
    const auto again = run([&](CallProcessing& p) { return p.retranscribe(notePath, root, s("Jan")); });
    EXPECT_EQ(again.status, s("analyzed"));
    const QString text = note(again.notePath);
    EXPECT_EQ(text.count(s("## Conversation")), 1);
    EXPECT_EQ(text.count(s("## Summary")), 1);
    EXPECT_TRUE(text.contains(s("## My notes\n\nBring the ladder.")));

    // No `audio`: the note is left as it is.
    const QString noAudio = home.write(s("Library/Calls/other.md"), "---\ntype: call\nstatus: analyzed\n---\n# Other\n");
    const auto untouched = run([&](CallProcessing& p) { return p.retranscribe(noAudio, root, s("Jan")); });
    EXPECT_EQ(untouched, (CallProcessing::Outcome{noAudio, s("analyzed")}));
    EXPECT_EQ(note(noAudio), s("---\ntype: call\nstatus: analyzed\n---\n# Other\n"));
}

TEST_F(CallProcessingRun, ShadowsGetWhatTheLiveRunHandled) {
    const QString speech = s("speech 2025-03-04_0910-ABCDEF12.m4a de 3 turns");
    const QString analysis = s("analysis 2025-03-04 0910 Roof repair.md . Jan transcript");
    const struct {
        const char* name;
        int failures;
        bool analyzeOnly;
        QStringList shadows;
    } cases[] = {
        {"a first run", 0, false, {speech, analysis}},
        {"an analysis that succeeded on its retry", 1, false, {speech, analysis}},
        {"a failed analysis starts no analysis shadow", 2, false, {speech}},
        {"a re-analysis", 0, true, {analysis}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        shadows.clear();
        if (c.analyzeOnly) {
            ASSERT_EQ(process().status, s("analyzed"));
            shadows.clear();
            const auto outcome = run([&](CallProcessing& p) { return p.analyzeOnly(renamed(), root, s("Jan")); });
            EXPECT_EQ(outcome.status, s("analyzed"));
        } else {
            engineFailures = c.failures;
            run([&](CallProcessing& p) { return p.process(notePath, audioPath, root, s("Jan"), s("de")); });
        }
        EXPECT_EQ(shadows, c.shadows);
        QFile::remove(renamed());
    }
}

TEST_F(CallProcessingRun, RegenerateDependsOnTheConversation) {
    const struct {
        const char* name;
        const char* body;
        bool transcribes;
    } cases[] = {
        {"filled", "\n## Conversation\n\n**Mic** [00:00:02]: Hello there, the roof repair crew arrives on Tuesday.\n", false},
        {"missing", "", true},
        {"empty heading", "\n## Conversation\n\n", true},
    };
    for (const auto& c : cases) {
        SetUp();
        AtomicFile::writeText(notePath, s(kNote) + s(c.body));
        const auto outcome = run([&](CallProcessing& p) { return p.regenerate(notePath, root, s("Jan")); });
        EXPECT_EQ(outcome.status, s("analyzed")) << c.name;
        EXPECT_EQ(!seen.filter(s("transcribe")).isEmpty(), c.transcribes) << c.name;
        const QString text = note(outcome.notePath);
        EXPECT_EQ(text.count(s("## Conversation")), 1) << c.name;
        if (c.transcribes) {
            EXPECT_TRUE(text.contains(s("arrives on Tuesday with scaffolding and they will need"))) << c.name;
        }
        TearDown();
    }
}

TEST_F(CallProcessingRun, AStrayConversationHeadingFailsTheTranscription) {
    AtomicFile::writeText(notePath, s(kNote).replace(s("# 2025"), s("Notes: the ## Conversation went well\n# 2025")));
    const auto outcome = process();
    EXPECT_EQ(outcome.status, s("transcription failed"));
    EXPECT_EQ(logLines(s("outside a Conversation section")).size(), 1);
}

// A failed run keeps its error's sentence with the failure, for the note's
// processing box, and whether the failure may pass by itself and whether the
// run paid for a cloud transcription, for the start-up retry. A language
// model that is not running at all, and no other engine, is the no-engine
// cause, with its advice.
TEST_F(CallProcessingRun, AFailedRunKeepsItsSentenceAndHowItFailed) {
    const quint16 closed = ReservedPort::take();
    const QString hub = s("http://127.0.0.1:%1").arg(closed);
    struct Case {
        const char* name;
        std::function<void()> transcribe;  // throws, or nothing to transcribe as scripted
        bool realEngine;                   // the analysis asks a local model server that is not running
        const char* status;
        CallFailures::Cause cause;
        const char* sentence;  // how the kept sentence starts
        bool passes;
        bool billed;
    };
    const Case cases[] = {
        {"the model hub out of reach",
         [&] { SpeechModelFetch::fetch(s("base"), ModelStore(QString(), hub)); }, false, "transcription failed",
         CallFailures::Cause::Other, "The speech model Whisper base could not be downloaded from http://127.0.0.1:", true, false},
        {"a speech server out of time after a paid cloud channel",
         [] {
             CloudMeter::call(CloudMeter::callChannelSpeech(s("scribe_v1"), 1200, 60, s("a.m4a"), s("sys")), [](const QString&, const QJsonObject&) {});
             throw SpeechServerError::timedOut(8178, s("large-v3"));
         },
         false, "transcription failed", CallFailures::Cause::Other,
         "the speech server (large-v3) on port 8178 did not answer within its time limit", true, true},
        {"no speech server",
         [] {
             const SpeechServerConfig config{s("openai_whisper-base"), s("base"), 0, {}, {}, {}};
             throw AIEngineError::notConfigured(config.notConfiguredDetail(s("no model file")));
         },
         false, "transcription failed", CallFailures::Cause::NoSpeechServer, "AI engine not configured: no speech server for the model",
         false, false},
        {"no language model running", [] {}, true, "analysis failed", CallFailures::Cause::NoAnalysisEngine,
         "The AI engine could not be reached: Connection refused", false, false},
    };
    qputenv("QUILLORY_OLLAMA_PORT", QByteArray::number(closed));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const auto scripted = script;
        script = [&c, scripted](const QString& audio) {
            c.transcribe();
            return scripted(audio);
        };
        CallProcessing::Services sv = services();
        if (c.realEngine)
            sv.engine = [](double) -> std::unique_ptr<AIEngine> { return std::make_unique<OllamaEngine>(OllamaEngine::make()); };
        CallProcessing pipeline(sv);
        QFuture<CallProcessing::Outcome> done = pipeline.process(notePath, audioPath, root, s("Jan"));
        done.waitForFinished();
        EXPECT_EQ(done.result().status, s(c.status));
        const std::optional<CallFailures::Failure> kept = CallFailures().failure(done.result().notePath);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->cause, c.cause);
        EXPECT_TRUE(kept->sentence.startsWith(s(c.sentence))) << kept->sentence.toStdString();
        // The sentence is the one the log got.
        EXPECT_EQ(logLines(s("pipeline failed for 2025-03-04 0910 Call Zoom.md")).size(), 1);
        EXPECT_TRUE(logLines(s("pipeline failed for")).value(0).endsWith(kept->sentence)) << logLines(s("pipeline failed")).value(0).toStdString();
        EXPECT_EQ(kept->passes, c.passes);
        EXPECT_EQ(kept->billed, c.billed);
        script = scripted;
        TearDown();
    }
    qunsetenv("QUILLORY_OLLAMA_PORT");
}

TEST_F(CallProcessingRun, AReAnalysisAfterARenameFindsItsVoicePrintsAndTrashKeepsThem) {
    const auto first = process();
    ASSERT_EQ(first.notePath, renamed());
    enrolAnnaFromAnEarlierCall();
    const auto outcome = run([&](CallProcessing& p) { return p.analyzeOnly(first.notePath, root, s("Jan")); });
    EXPECT_EQ(outcome.status, s("analyzed"));
    EXPECT_TRUE(VoiceMemory::provenance(note(outcome.notePath)).contains(s("Remote 1: Anna Lind")));
    NoteEditor::trash(outcome.notePath, root);
    EXPECT_TRUE(QFile::exists(sidecarPath()));
}

// A gate a scripted step waits at until the test opens it.

// While a note's run is under way, whoever asked for it, a second run of it
// is not started: not by the pane's re-runs, nor by the start's reprocessing.
// A summary rewrite asked for meanwhile takes its turn after the run.
TEST_F(CallProcessingRun, ANoteHasOneRunUnderWayAtATime) {
    Gate model;
    std::atomic<int> transcriptions{0};
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto base = script;
    script = [&](const QString& audio) {
        ++transcriptions;
        most = std::max(most.load(), ++inside);
        model.wait();
        --inside;
        return base(audio);
    };
    answer = [&] {
        most = std::max(most.load(), ++inside);
        --inside;
        return roofAnswer();
    };
    CallProcessing pipeline(services());
    int changes = 0;
    QObject::connect(&pipeline, &CallProcessing::runsUnderWayChanged, [&] { ++changes; });
    auto first = pipeline.process(notePath, audioPath, root, s("Jan"));
    ASSERT_TRUE(model.someoneWaits());
    // Known by its id to every look, and to the refusals it makes.
    const CallRunUnderWay firstRun = pipeline.runUnderWay(notePath, root).value_or(CallRunUnderWay{});
    EXPECT_EQ(firstRun, (CallRunUnderWay{CallRunOrigin::FirstRun, true, false, firstRun.id}));
    EXPECT_FALSE(firstRun.id.isEmpty());
    EXPECT_EQ(NoteRunLock::holder(NoteRunLock::keyOf(notePath, root)), firstRun);
    EXPECT_EQ(statusNow(), s("transcribing"));

    const struct {
        const char* name;
        std::function<QFuture<CallProcessing::Outcome>()> ask;
    } seconds[] = {
        {"Regenerate", [&] { return pipeline.regenerate(notePath, root, s("Jan")); }},
        {"Re-transcribe", [&] { return pipeline.retranscribe(notePath, root, s("Jan"), s("de")); }},
        {"the start's re-analysis", [&] { return pipeline.analyzeOnly(notePath, root, s("Jan"), CallRunOrigin::Reprocessing); }},
        {"the start's run", [&] { return pipeline.process(notePath, audioPath, root, s("Jan"), std::nullopt, CallRunOrigin::Reprocessing); }},
    };
    for (const auto& second : seconds) {
        QFuture<CallProcessing::Outcome> refused = second.ask();
        ASSERT_TRUE(refused.isFinished()) << second.name << ": refused at once, not queued behind the run";
        EXPECT_EQ(refused.result(), (CallProcessing::Outcome{notePath, s("transcribing"), firstRun})) << second.name;
    }
    // The rewrite's wait ends while the run still transcribes: it takes its turn behind it.
    pipeline.scheduleSummaryRegeneration(notePath, root, s("Jan"), std::chrono::milliseconds(1));
    ASSERT_TRUE(processEventsUntil([&] { return !pipeline.isSummaryRegenPending(notePath); }, 5000));
    model.open();
    first.waitForFinished();
    EXPECT_EQ(first.result(), (CallProcessing::Outcome{renamed(), s("analyzed")}));
    pipeline.waitForIdle();
    EXPECT_EQ(transcriptions.load(), 1);
    EXPECT_EQ(logLines(s("pipeline complete")).size(), 1);
    EXPECT_EQ(logLines(s("not run again: its first run is under way")).size(), 4);
    EXPECT_EQ(most.load(), 1) << "the summary rewrite waited for the run";
    EXPECT_EQ(pipeline.runUnderWay(renamed(), root), std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return changes >= 2; }, 5000)) << "asked for, ended";

    // With the run over, a re-run runs.
    const auto again = pipeline.regenerate(renamed(), root, s("Jan")).result();
    EXPECT_EQ(again.refusedBy, std::nullopt);
    EXPECT_EQ(logLines(s("pipeline complete")).size(), 2);
}

// The owner trashes a call while its run is held at one of its steps. The
// note comes back neither at its name nor at the one the analysis gives it,
// nothing else is written for it (its voice prints, a move of the gallery's
// prints, a failure), and the run ends as a run of no note.
enum class TrashedRoad { firstRun, retranscribe, regenerate, reanalysis, summaryRewrite };
enum class TrashedAt { transcription, voicePrints, analysis };
struct TrashedCase {
    const char* name;
    TrashedRoad road;
    TrashedAt at;
    bool answerFails;  // the model fails once the note is gone
};
void PrintTo(const TrashedCase& c, std::ostream* out) { *out << c.name; }

class TrashedDuringItsRun : public CallProcessingRun, public ::testing::WithParamInterface<TrashedCase> {};

TEST_P(TrashedDuringItsRun, TheNoteIsNotWrittenBack) {
    const TrashedCase& c = GetParam();
    enrolAnnaFromAnEarlierCall();
    if (c.road != TrashedRoad::firstRun) {
        ASSERT_EQ(process().status, s("analyzed"));
    }
    const QString path = c.road == TrashedRoad::firstRun ? notePath : renamed();
    {
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLog.clear();
    }

    Gate held;
    const auto holdAt = [&](TrashedAt step) {
        if (step == c.at) held.wait();
    };
    script = [&, base = script](const QString& audio) {
        holdAt(TrashedAt::transcription);
        CallPipeline::Transcription t = base(audio);
        t.voices->voices.front().label = s("Remote 2");  // another sidecar than the one kept
        return t;
    };
    answer = [&] {
        holdAt(TrashedAt::analysis);
        if (c.answerFails) throw AIEngineError::badResponse(s("scripted failure"));
        return roofAnswer();
    };
    CallProcessing::Services sv = services();
    sv.voiceEnv = [&, base = sv.voiceEnv] {
        holdAt(TrashedAt::voicePrints);
        return base();
    };
    CallProcessing pipeline(sv);
    QFuture<CallProcessing::Outcome> asked;
    switch (c.road) {
    case TrashedRoad::firstRun: asked = pipeline.process(path, audioPath, root, s("Jan")); break;
    case TrashedRoad::retranscribe: asked = pipeline.retranscribe(path, root, s("Jan")); break;
    case TrashedRoad::regenerate: asked = pipeline.regenerate(path, root, s("Jan")); break;
    case TrashedRoad::reanalysis: asked = pipeline.analyzeOnly(path, root, s("Jan"), CallRunOrigin::CommandLine); break;
    case TrashedRoad::summaryRewrite:
        pipeline.scheduleSummaryRegeneration(path, root, s("Jan"), std::chrono::milliseconds(1));
        break;
    }
    if (!processEventsUntil([&] { return held.someoneWaits(0); }, 10000)) {
        held.open();
        FAIL() << "the run never reached the step";
    }
    // What the run kept for the call before the owner trashed it stays as it is.
    const std::optional<QByteArray> sidecarAtTrash = AtomicFile::read(sidecarPath());
    const std::optional<VoiceGallery> galleryAtTrash = env.store().load();
    NoteEditor::trash(path, root);
    held.open();
    pipeline.waitForIdle();

    EXPECT_FALSE(QFile::exists(path)) << "written back at its name";
    EXPECT_FALSE(QFile::exists(renamed())) << "written back at its new name";
    EXPECT_TRUE(QFile::exists(home.dataHome() + s("/Trash/files/") + QFileInfo(path).fileName()));
    if (c.road != TrashedRoad::summaryRewrite) {
        const CallProcessing::Outcome outcome = asked.result();
        EXPECT_EQ(outcome, (CallProcessing::Outcome{})) << outcome.notePath.toStdString() << ": " << outcome.status.toStdString();
    }
    EXPECT_EQ(CallFailures().failure(path), std::nullopt);
    EXPECT_EQ(logLines(s("pipeline failed")), QStringList{});
    EXPECT_EQ(AtomicFile::read(sidecarPath()), sidecarAtTrash) << "voice prints written for a trashed call";
    EXPECT_TRUE(VoiceGalleryMove::left(env.transcriptsDir).isEmpty());
    EXPECT_EQ(env.store().load(), galleryAtTrash);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TrashedDuringItsRun,
    ::testing::Values(
        TrashedCase{"a first run, as it transcribes", TrashedRoad::firstRun, TrashedAt::transcription, false},
        TrashedCase{"a first run, before its voice prints are kept", TrashedRoad::firstRun, TrashedAt::voicePrints, false},
        TrashedCase{"a first run, as the model analyses", TrashedRoad::firstRun, TrashedAt::analysis, false},
        TrashedCase{"Re-transcribe, as it transcribes", TrashedRoad::retranscribe, TrashedAt::transcription, false},
        TrashedCase{"Regenerate, as the model analyses and then fails", TrashedRoad::regenerate, TrashedAt::analysis, true},
        TrashedCase{"a command-line re-analysis, as the model analyses", TrashedRoad::reanalysis, TrashedAt::analysis, false},
        TrashedCase{"a summary rewrite, as the model writes", TrashedRoad::summaryRewrite, TrashedAt::analysis, false}));

// A run held by another process (a command-line job here, by its lock):
// the pane's and the start's runs are refused, naming it; a command-line
// run waits for it to end and then runs.
TEST_F(CallProcessingRun, ARunOfAnotherProcessIsWaitedForOnlyByTheCommandLine) {
    const QString key = NoteRunLock::keyOf(notePath, root);
    EXPECT_EQ(key, NoteRunLock::keyOfRecording(audioPath)) << "a note is known by its recording, whatever its name";
    auto other = std::make_unique<NoteRunLock>(key);
    const CallRunUnderWay commandLine{CallRunOrigin::CommandLine, false, false};
    ASSERT_TRUE(other->tryTake(commandLine));
    EXPECT_FALSE(NoteRunLock(key).tryTake({})) << "one holder at a time";
    std::atomic<bool> released{false};
    std::atomic<int> transcriptions{0};
    auto base = script;
    script = [&](const QString& audio) {
        ++transcriptions;
        EXPECT_TRUE(released.load()) << "transcribed while the other process held the note";
        return base(audio);
    };
    CallProcessing pipeline(services());
    EXPECT_EQ(pipeline.runUnderWay(notePath, root), commandLine);
    const auto refused = pipeline.regenerate(notePath, root, s("Jan"));
    ASSERT_TRUE(refused.isFinished());
    EXPECT_EQ(refused.result().refusedBy, commandLine);
    EXPECT_EQ(CallRunRefused(*refused.result().refusedBy).sentence(), s("Not started, since a run started from the command line is already under way."));
    EXPECT_EQ(pipeline.process(notePath, audioPath, root, s("Jan")).result().refusedBy, commandLine);

    auto waiting = pipeline.retranscribe(notePath, root, s("Jan"), std::nullopt, CallRunOrigin::CommandLine);
    ASSERT_TRUE(processEventsUntil([&] { return !logLines(s("this run waits for it to end")).isEmpty(); }, 10000));
    EXPECT_FALSE(waiting.isFinished());
    const CallRunUnderWay waits = pipeline.runUnderWay(notePath, root).value_or(CallRunUnderWay{});
    EXPECT_EQ(waits, (CallRunUnderWay{CallRunOrigin::CommandLine, true, false, waits.id})) << "the waiting run is this process's";
    EXPECT_FALSE(waits.id.isEmpty());
    released = true;
    other.reset();
    EXPECT_EQ(waiting.result().status, s("analyzed"));
    EXPECT_EQ(transcriptions.load(), 1);
    EXPECT_EQ(NoteRunLock::holder(key), std::nullopt) << "the lock goes with the run";
}

// A configuration folder whose file system cannot lock: a run of the pane
// or the start is not refused as another process's, and a command-line run
// does not wait for ever. Both run unguarded across processes, which the log
// tells once. A lock whose file keeps going from under it is never taken
// without being held.
TEST_F(CallProcessingRun, AFileSystemThatCannotLockLeavesRunsUnguarded) {
    struct Case {
        const char* name;
        int error;
    } cases[] = {{"no lock daemon", ENOLCK}, {"locks not supported", EOPNOTSUPP}, {"not a lockable file", EINVAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notePath = home.write(s("Library/Calls/2025-03-04 0910 Call Zoom.md"), kNote);
        QFile::remove(renamed());
        gLockError = c.error;
        CallProcessing pipeline(services());
        EXPECT_EQ(pipeline.runUnderWay(notePath, root), std::nullopt);
        const auto pane = pipeline.retranscribe(notePath, root, s("Jan"));
        EXPECT_EQ(pane.result(), (CallProcessing::Outcome{renamed(), s("analyzed")}));
        auto commandLine = pipeline.analyzeOnly(renamed(), root, s("Jan"), CallRunOrigin::CommandLine);
        // Generous: the run itself takes milliseconds.
        const bool ended = processEventsUntil([&] { return commandLine.isFinished(); }, 60000);
        gLockError = 0;
        ASSERT_TRUE(ended) << "the command-line run waits for ever";
        EXPECT_EQ(commandLine.result(), (CallProcessing::Outcome{renamed(), s("analyzed")}));
    }
    EXPECT_EQ(logLines(s("not guarded against")).size(), 1) << logLines(s("guard")).join(u'\n').toStdString();

    gLockFileGoes = true;
    NoteRunLock lock(NoteRunLock::keyOf(renamed(), root));
    EXPECT_FALSE(lock.tryTake({})) << "taken without a lock held";
    EXPECT_FALSE(lock.held());
    gLockFileGoes = false;
    EXPECT_TRUE(lock.tryTake({}));
    EXPECT_TRUE(lock.held());
}

// A process killed during a run leaves its lock file in "call-runs"; the
// next run of any call removes it, and never a file whose lock is held.
TEST_F(CallProcessingRun, ALockFileAKilledProcessLeftGoesAtTheNextRun) {
    const QString folder = QuilloryConfig::dir() + s("/call-runs");
    const auto files = [&] { return QDir(folder).entryList({s("*.lock")}, QDir::Files); };
    // Where the lock files of two other calls lie.
    QString killedFile, heldFile;
    for (const auto& [key, file] : {std::pair{s("/elsewhere/killed.m4a"), &killedFile}, std::pair{s("/elsewhere/held.m4a"), &heldFile}}) {
        NoteRunLock lock(key);
        ASSERT_TRUE(lock.tryTake({}));
        ASSERT_EQ(files().size(), 1);
        *file = QDir(folder).filePath(files().front());
    }
    ASSERT_TRUE(files().isEmpty()) << "a lock let go removes its file";
    NoteRunLock held(s("/elsewhere/held.m4a"));
    ASSERT_TRUE(held.tryTake({}));
    // A process that takes the other lock and is killed holding it.
    const QByteArray killedPath = QFile::encodeName(killedFile);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(killedPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &whole) != 0) ::_exit(1);
        static const char told[] = "{\"origin\":\"rerun\",\"pid\":1}";
        [[maybe_unused]] const ssize_t n = ::write(fd, told, sizeof told - 1);
        ::raise(SIGKILL);
    }
    int ended = 0;
    ASSERT_EQ(::waitpid(child, &ended, 0), child);
    ASSERT_TRUE(WIFSIGNALED(ended)) << ended;
    ASSERT_TRUE(QFile::exists(killedFile));
    EXPECT_EQ(NoteRunLock::holder(s("/elsewhere/killed.m4a")), std::nullopt) << "the kill let go of the lock";

    EXPECT_EQ(run([&](CallProcessing& p) { return p.retranscribe(notePath, root, s("Jan")); }).status, s("analyzed"));
    EXPECT_FALSE(QFile::exists(killedFile)) << "a killed process's lock file is left behind";
    EXPECT_TRUE(QFile::exists(heldFile)) << "a held lock's file went";
    EXPECT_TRUE(NoteRunLock::holder(s("/elsewhere/held.m4a")).has_value());
}

// A command-line run that waited for another process's run of the note
// follows the note: renamed meanwhile, it runs under its new name, once;
// gone (trashed), it runs nothing and names no file.
TEST_F(CallProcessingRun, ACommandLineRunThatWaitedFollowsTheNote) {
    struct Case {
        const char* name;
        QString movedTo;  // empty: trashed
    } cases[] = {{"renamed by the other run", root + s("/Calls/2025-03-04 0910 Gate codes.md")}, {"trashed meanwhile", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(renamed());
        notePath = home.write(s("Library/Calls/2025-03-04 0910 Call Zoom.md"), kNote);
        QFile(audioPath).open(QIODevice::WriteOnly);
        std::atomic<int> transcriptions{0};
        auto base = script;
        script = [&](const QString& audio) {
            ++transcriptions;
            return base(audio);
        };
        const QString key = NoteRunLock::keyOf(notePath, root);
        auto other = std::make_unique<NoteRunLock>(key);
        ASSERT_TRUE(other->tryTake({CallRunOrigin::Rerun, true, false}));
        CallProcessing pipeline(services());
        auto waiting = pipeline.retranscribe(notePath, root, s("Jan"), std::nullopt, CallRunOrigin::CommandLine);
        ASSERT_TRUE(processEventsUntil([&] { return logLines(s("this run waits for it to end")).size() > 0; }, 10000));
        if (c.movedTo.isEmpty()) {
            NoteEditor::trash(notePath, root);
        } else {
            ASSERT_TRUE(QFile::rename(notePath, c.movedTo));
        }
        other.reset();
        const CallProcessing::Outcome outcome = waiting.result();
        script = base;
        {
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog.clear();
        }
        EXPECT_FALSE(QFile::exists(notePath)) << "the old name written again";
        if (c.movedTo.isEmpty()) {
            EXPECT_EQ(outcome, (CallProcessing::Outcome{QString(), QString()}));
            EXPECT_EQ(transcriptions.load(), 0);
        } else {
            EXPECT_EQ(outcome, (CallProcessing::Outcome{renamed(), s("analyzed")}));
            EXPECT_EQ(transcriptions.load(), 1);
            EXPECT_FALSE(QFile::exists(c.movedTo));
        }
    }
}

// A move of the gallery's prints that a kill left, of a call trashed
// since: it is dropped, and neither the call's sidecar nor the gallery is
// written for it.
TEST_F(CallProcessingRun, AMoveLeftForATrashedCallWritesNothing) {
    ASSERT_EQ(process().status, s("analyzed"));
    enrolAnnaFromAnEarlierCall();
    const QByteArray sidecarBefore = AtomicFile::read(sidecarPath()).value_or(QByteArray());
    ASSERT_FALSE(sidecarBefore.isEmpty());
    const std::optional<VoiceGallery> galleryBefore = env.store().load();
    VoicePrints::Sidecar after = sidecarOf(s("2025-03-04_0910-ABCDEF12.m4a"));
    after.voices.front().label = s("Remote 2");
    VoiceGalleryMove move;
    move.audio = after.audio;
    move.id = s("killed-move");
    move.before = VoicePrints::read(after.audio, env.transcriptsDir);
    move.after = after;
    move.write(env.transcriptsDir);
    NoteEditor::trash(renamed(), root);
    ASSERT_FALSE(QFile::exists(audioPath)) << "the recording goes with its note";

    const VoiceGalleryRefresh::Places places{root, env.transcriptsDir, env.galleryURL, std::nullopt};
    VoiceGalleryRefresh::finishMoves(places);
    EXPECT_EQ(AtomicFile::read(sidecarPath()).value_or(QByteArray()), sidecarBefore) << "the trashed call's sidecar written";
    EXPECT_EQ(env.store().load(), galleryBefore);
    EXPECT_TRUE(VoiceGalleryMove::left(env.transcriptsDir).isEmpty());
    EXPECT_TRUE(rows("voice-gallery-rerun").isEmpty());
}

// A call run again numbers its two voices the other way round, and the
// process is killed as the move of the gallery's samples goes on: after the
// new sidecar is kept, after the gallery is written, after the journal row.
// The next start, or the next run, leaves each sample on the voice it was
// learnt from, with exactly one journal row of the move.
TEST_F(CallProcessingRun, AKilledMoveOfTheGallerysSamplesIsFinishedOnce) {
    const auto voice = [](const char* label, std::array<double, 2> span, std::vector<float> print) {
        return VoicePrints::Voice{s(label), s("sys"), 90, 3, {s("1")}, {span}, true, std::move(print)};
    };
    const auto voices = [](std::vector<VoicePrints::Voice> list) {
        return VoicePrints::Sidecar(s("2025-03-04_0910-ABCDEF12.m4a"), s("2025-03-04T09:30:00Z"),
                                    {s("test"), 0.7, std::nullopt, std::nullopt, 15, 0.85}, std::move(list));
    };
    const std::array<double, 2> annaSpoke{12, 60}, benSpoke{62, 110};
    const VoicePrints::Sidecar first = voices({voice("Remote 1", annaSpoke, {1, 0, 0}), voice("Remote 2", benSpoke, {0, 1, 0})});
    const VoicePrints::Sidecar renumbered =
        voices({voice("Remote 1", benSpoke, {0, 0.9f, 0.1f}), voice("Remote 2", annaSpoke, {0.9f, 0.1f, 0})});
    const auto transcription = [](const VoicePrints::Sidecar& sidecar) {
        return [sidecar](const QString&) {
            CallPipeline::Transcription t;
            t.turns = callTurns();
            t.attribution = CallPipeline::Attribution::diarized;
            t.coverage = {60, 60};
            t.voices = sidecar;
            return t;
        };
    };
    const auto learnt = [](const char* label, std::vector<float> print) {
        VoiceGallery::Sample x;
        x.embedding = std::move(print);
        x.seconds = 90;
        x.call = s("2025-03-04_0910-ABCDEF12");
        x.label = s(label);
        x.channel = s("sys");
        x.engine = s("test");
        return x;
    };
    const VoiceGalleryRefresh::Places places{root, env.transcriptsDir, env.galleryURL, std::nullopt};
    using Step = VoiceGalleryRefresh::MoveStep;
    const struct {
        const char* name;
        Step killedAt;
        bool nextRun;  // else the next start
    } cases[] = {
        {"killed once the sidecar is kept; a start", Step::sidecarKept, false},
        {"killed once the sidecar is kept; a run", Step::sidecarKept, true},
        {"killed once the gallery is written; a start", Step::galleryWritten, false},
        {"killed once the gallery is written; a run", Step::galleryWritten, true},
        {"killed once the row is written; a start", Step::journaled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(CaptureJournal::defaultURL());
        QFile::remove(env.galleryURL);
        QFile::remove(sidecarPath());
        QFile::remove(renamed());
        notePath = home.write(s("Library/Calls/2025-03-04 0910 Call Zoom.md"), kNote);
        script = transcription(first);
        ASSERT_EQ(process().status, s("analyzed"));
        ASSERT_TRUE(env.store().update([&](VoiceGallery& g) {
            g = VoiceGallery{};
            g.enroll(learnt("Remote 1", {1, 0, 0}), s("Anna Lind"));
            g.enroll(learnt("Remote 2", {0, 1, 0}), s("Ben Ortiz"));
        }));

        script = transcription(renumbered);
        // Killed at the first step by holding the gallery's lock, so the run
        // stops as it reaches the gallery; at the others from inside.
        const int galleryLock = ::open(QFile::encodeName(env.galleryURL + s(".lock")).constData(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(galleryLock, 0);
        if (c.killedAt == Step::sidecarKept) {
            ASSERT_EQ(::flock(galleryLock, LOCK_EX), 0);
        }
        const pid_t child = ::fork();
        if (child == 0) {
            if (c.killedAt != Step::sidecarKept)
                VoiceGalleryRefresh::setMoveStepHook([&](Step step) {
                    if (step == c.killedAt) ::raise(SIGKILL);
                });
            run([&](CallProcessing& p) { return p.retranscribe(renamed(), root, s("Jan")); });
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        if (c.killedAt == Step::sidecarKept) {
            QDeadlineTimer deadline(20000);
            while (VoicePrints::read(s("2025-03-04_0910-ABCDEF12.m4a"), env.transcriptsDir) != renumbered && !deadline.hasExpired())
                QThread::msleep(5);
            ::kill(child, SIGKILL);
        }
        int ended = 0;
        ASSERT_EQ(::waitpid(child, &ended, 0), child);
        ::close(galleryLock);
        ASSERT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL) << ended;
        EXPECT_EQ(VoicePrints::read(s("2025-03-04_0910-ABCDEF12.m4a"), env.transcriptsDir), renumbered);

        if (c.nextRun) {
            ASSERT_EQ(run([&](CallProcessing& p) { return p.retranscribe(renamed(), root, s("Jan")); }).status, s("analyzed"));
        } else {
            EXPECT_EQ(VoiceGalleryRefresh::run(places, CallPipeline::shared(), s("test"), 3), VoiceGalleryRefresh::Outcome{});
        }
        const VoiceGallery after = env.store().load().value_or(VoiceGallery{});
        ASSERT_TRUE(after.person(s("Anna Lind")) && after.person(s("Ben Ortiz")));
        EXPECT_EQ(after.person(s("Anna Lind"))->samples, std::vector<VoiceGallery::Sample>{learnt("Remote 2", {0.9f, 0.1f, 0})});
        EXPECT_EQ(after.person(s("Ben Ortiz"))->samples, std::vector<VoiceGallery::Sample>{learnt("Remote 1", {0, 0.9f, 0.1f})});
        const QList<QJsonObject> moved = rows("voice-gallery-rerun");
        ASSERT_EQ(moved.size(), 1);
        EXPECT_EQ(moved[0][s("relabelled")].toInt(), 2);
        EXPECT_FALSE(moved[0][s("move")].toString().isEmpty());
        EXPECT_TRUE(VoiceGalleryMove::left(env.transcriptsDir).isEmpty());
    }
}

TEST_F(CallProcessingRun, SummaryRegenerationsAreDebounced) {
    const auto first = process();
    ASSERT_EQ(first.status, s("analyzed"));
    CallProcessing pipeline(services());
    std::atomic<int> bodies{0};
    std::atomic<bool> pendingInBody{true};
    answer = [&] {
        ++bodies;
        pendingInBody = pipeline.isSummaryRegenPending(first.notePath);
        return roofAnswer();
    };
    QList<bool> pending;
    QStringList paths;
    QObject::connect(&pipeline, &CallProcessing::summaryRegenState, [&](const QString& path, bool isPending) {
        paths << path;
        pending << isPending;
    });
    for (int i = 0; i < 3; ++i) {
        pipeline.scheduleSummaryRegeneration(first.notePath, root, s("Jan"), std::chrono::milliseconds(150));
        EXPECT_TRUE(pipeline.isSummaryRegenPending(first.notePath));
        processEventsUntil([] { return false; }, 20);
    }
    ASSERT_TRUE(processEventsUntil([&] { return pending.size() == 4; }, 5000));
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(pending, (QList<bool>{true, true, true, false}));
    EXPECT_EQ(paths.value(0), first.notePath);
    EXPECT_EQ(bodies.load(), 1);
    EXPECT_FALSE(pendingInBody.load());
    EXPECT_FALSE(pipeline.isSummaryRegenPending(first.notePath));
}

}  // namespace
