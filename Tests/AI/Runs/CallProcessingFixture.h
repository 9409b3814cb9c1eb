#pragma once

// The call processing runs over scripted services in a private home: a
// filed call with its recording, the transcription, cleaner and engine as
// the tests script them, and what the runs log.
#include "AIEngineError.h"
#include "AtomicFile.h"
#include "CallCost.h"
#include "CallProcessing.h"
#include "CaptureJournal.h"
#include "Frontmatter.h"
#include "JournalRows.h"
#include "Log.h"
#include "QuilloryPaths.h"
#include "ScriptedEngine.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "VoiceGalleryStore.h"
#include "VoicePrintsFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex gLogMutex;
QStringList gLog;
void keepLogLine(const QString& line) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog << line;
}
QStringList logLines(const QString& containing) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    return gLog.filter(containing);
}

using Turn = CallPipeline::Turn;

// Runs this thread's events until the test holds or the time is up.
bool processEventsUntil(const std::function<bool()>& test, int ms) {
    QDeadlineTimer deadline(ms);
    while (!test()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

const char* const kNote =
    "---\n"
    "type: call\n"
    "status: recorded\n"
    "label: Call Zoom\n"
    "audio: 2025-03-04_0910-ABCDEF12.m4a\n"
    "duration: 12:00\n"
    "---\n"
    "\n"
    "# 2025-03-04 0910 Call Zoom\n";

std::vector<Turn> callTurns() {
    return {{2, 10, s("Hello Anna, thanks for calling about the roof."), s("Mic")},
            {12, 60, s("The roof repair crew arrives on Tuesday with scaffolding and they will need the gate code."), s("Remote 1")},
            {65, 70, s("I will send you the code tonight."), s("Mic")}};
}

CallAnalysis roofAnswer() {
    CallAnalysis a;
    a.speaker_names = {{"Mic", "Jan"}};
    a.participants = {"Jan"};
    a.title = "Roof repair";
    a.summary = "The roof repair crew arrives on Tuesday with scaffolding.";
    a.summary_evidence = std::vector<std::optional<QString>>{QString("The roof repair crew arrives on Tuesday")};
    a.topics = {"roof"};
    a.kind = "meeting";
    return a;
}

VoicePrints::Sidecar sidecarOf(const QString& audio) {
    VoicePrints::Voice remote{s("Remote 1"), s("sys"), 90, 1, {s("1")}, {{12, 60}}, true, {1, 0, 0}};
    return VoicePrints::Sidecar(audio, s("2025-03-04T09:30:00Z"), {s("test"), 0.7, std::nullopt, std::nullopt, 15, 0.85},
                                {remote});
}

class CallProcessingRun : public ::testing::Test {
public:
    TempHome home;
    QString root = home.path() + s("/Library");
    QString notePath;
    QString audioPath;
    VoiceMemory::Env env{home.path() + s("/Transcripts"), home.path() + s("/voice-gallery.json"), {s("Jan"), s("Jan Kowalski")},
                         std::nullopt};

    // What the fakes do and saw.
    std::function<CallPipeline::Transcription(const QString&)> script;
    std::function<CallAnalysis()> answer = roofAnswer;
    std::atomic<int> engineFailures{0};
    std::atomic<bool> local{false};
    std::mutex seenMutex;
    QStringList seen;  // "warm-up", "transcribe <status> <language>", "clean <status>"
    QStringList shadows;  // what the shadow hooks were handed
    QMap<QString, int> ranks{{s("Call Zoom"), 2}, {s("Call Firefox"), 1}};
    std::atomic<double> spend{0};

    void SetUp() override {
        home.write(s("Library/INDEX.md"), "# Index\n");
        notePath = home.write(s("Library/Calls/2025-03-04 0910 Call Zoom.md"), kNote);
        QDir().mkpath(QuilloryPaths::audioDir());
        audioPath = QuilloryPaths::audioDir() + s("/2025-03-04_0910-ABCDEF12.m4a");
        QFile(audioPath).open(QIODevice::WriteOnly);
        script = [](const QString& audio) {
            CallPipeline::Transcription t;
            t.turns = callTurns();
            t.attribution = CallPipeline::Attribution::diarized;
            t.coverage = {60, 60};
            t.voices = sidecarOf(QFileInfo(audio).fileName());
            return t;
        };
        QFile::remove(CaptureJournal::defaultURL());
        {
            std::lock_guard<std::mutex> lock(gLogMutex);
            gLog.clear();
        }
        Log::setSink(keepLogLine);
    }
    void TearDown() override { Log::setSink(nullptr); }

    void saw(const QString& what) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen << what;
    }
    QString statusNow() {
        const auto text = AtomicFile::readText(notePath);
        return text ? Frontmatter::value(*text, s("status")).value_or(QString()) : s("<gone>");
    }

    CallProcessing::Services services() {
        CallProcessing::Services sv;
        sv.transcribe = [this](const QString& audio, const std::optional<QString>& language) {
            saw(s("transcribe ") + statusNow() + QLatin1Char(' ') + language.value_or(s("-")));
            return script(audio);
        };
        sv.clean = [this](const QString&, const QString&) {
            saw(s("clean ") + statusNow());
            return std::optional<CallProcessing::Cleaned>();
        };
        sv.engine = [this](double) -> std::unique_ptr<AIEngine> {
            return std::make_unique<ScriptedEngine>([this](const AnalysisRequest&) {
                CallCost::record(spend.load());
                if (engineFailures > 0) {
                    --engineFailures;
                    throw AIEngineError::badResponse(s("scripted failure"));
                }
                return answer();
            });
        };
        sv.analysisIsLocal = [this] { return local.load(); };
        sv.warmUp = [this] { saw(s("warm-up")); };
        sv.callerRank = [this](const QString& label) { return ranks.value(label, 0); };
        sv.speechShadow = [this](const QString& audio, const std::optional<QString>& language,
                                 const CallPipeline::Transcription& t, qint64) {
            std::lock_guard<std::mutex> lock(seenMutex);
            shadows << s("speech %1 %2 %3 turns").arg(QFileInfo(audio).fileName(), language.value_or(s("-"))).arg(t.turns.size());
        };
        sv.analysisShadow = [this](const QString& path, const QString& transcript, const QString& libraryRoot,
                                   const QString& owner, double, qint64) {
            std::lock_guard<std::mutex> lock(seenMutex);
            shadows << s("analysis %1 %2 %3 %4").arg(QFileInfo(path).fileName(), QDir(root).relativeFilePath(libraryRoot), owner,
                                                     transcript.contains(s("Hello Anna")) ? s("transcript") : s("-"));
        };
        sv.voiceEnv = [this] { return std::optional<VoiceMemory::Env>(env); };
        return sv;
    }

    CallProcessing::Outcome run(const std::function<QFuture<CallProcessing::Outcome>(CallProcessing&)>& start) {
        CallProcessing pipeline(services());
        QFuture<CallProcessing::Outcome> future = start(pipeline);
        future.waitForFinished();
        return future.result();
    }
    CallProcessing::Outcome process() {
        return run([&](CallProcessing& p) { return p.process(notePath, audioPath, root, s("Jan")); });
    }
    QString note(const QString& path) const { return AtomicFile::readText(path).value_or(s("<gone>")); }
    QList<QJsonObject> rows(const char* event) const { return journalRows(CaptureJournal::defaultURL(), s(event)); }
    // Anna Lind's voice, the same as the scripted call's remote voice.
    void enrolAnnaFromAnEarlierCall() {
        ASSERT_TRUE(env.store().update([](VoiceGallery& g) {
            VoiceGallery::Sample x;
            x.embedding = {1, 0, 0};
            x.seconds = 90;
            x.call = s("earlier");
            x.label = s("Remote 1");
            x.channel = s("sys");
            x.engine = s("test");
            g.enroll(x, s("Anna Lind"));
        }));
    }
    QString renamed() const { return root + s("/Calls/2025-03-04 0910 Roof repair.md"); }
    QString sidecarPath() const { return env.transcriptsDir + s("/2025-03-04_0910-ABCDEF12.voices.json"); }
};

class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool someoneWaits(int ms = 10000) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_waiting > 0; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

}  // namespace
