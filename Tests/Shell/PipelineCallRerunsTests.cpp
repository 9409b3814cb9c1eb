#include "CallProcessing.h"
#include "CaptureController.h"
#include "HTTPClientError.h"
#include "Log.h"
#include "NoteParser.h"
#include "PipelineCallReruns.h"
#include "PipelineCallRuns.h"
#include "QuilloryPaths.h"
#include "ReadingPane.h"
#include "ScriptedEngine.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// The pane's re-runs on the real call processing runs, with a note that has
// neither audio nor a transcript: the runs leave it where it is.
TEST(PipelineCallRerunsTest, RunsReturnTheNoteAndTheSummaryStateIsPassedOn) {
    QTemporaryDir dir;
    const QString note = dir.filePath(s("Calls/2026-03-09 1330 Call.md"));
    QDir().mkpath(dir.filePath(s("Calls")));
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("---\ndate: 2026-03-09T13:30:00Z\nstatus: recorded\n---\n\nNothing yet.\n");
    file.close();

    CallProcessing runs{CallProcessing::Services{}};
    PipelineCallReruns reruns(runs);
    EXPECT_EQ(reruns.regenerate(note, dir.path(), s("Owner")), note);
    EXPECT_EQ(reruns.retranscribe(note, dir.path(), s("Owner"), s("pl")), note);

    QList<std::pair<QString, bool>> states;
    QObject::connect(&reruns, &CallReruns::summaryRegenState,
                     [&](const QString& path, bool pending) { states.append({path, pending}); });
    EXPECT_FALSE(reruns.isSummaryRegenPending(note));
    reruns.scheduleSummaryRegeneration(note, dir.path(), s("Owner"), std::chrono::hours(1));
    EXPECT_TRUE(reruns.isSummaryRegenPending(note));
    // The state arrives through the event loop.
    for (QDeadlineTimer deadline(5000); states.isEmpty() && !deadline.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(states.isEmpty());
    EXPECT_EQ(states.front(), std::make_pair(note, true));
}

}  // namespace

namespace {

const char* const kHeldCall =
    "---\n"
    "type: call\n"
    "date: %1\n"
    "status: %2\n"
    "label: Call Zoom\n"
    "audio: 2026-03-09_1330-AB12CD34.m4a\n"
    "duration: 2:00\n"
    "---\n"
    "\n"
    "# Call Zoom\n%3";

// A call's runs on the real call processing, the reading pane and capture's
// start, with the speech step and the analysis each held at a gate: the
// speech model still downloading, the analysis still thinking.
class OneRunOfACall : public ::testing::Test {
protected:
    TempHome home;
    QString root = home.path() + s("/Library");
    QString note;
    QString audio;
    std::mutex mutex;
    std::condition_variable opened;
    bool speechHeld = true;
    bool analysisHeld = true;
    // The analysis engine's connection fails, as one to a server that is
    // not running does.
    bool analysisRefused = false;
    std::atomic<int> transcriptions{0};
    std::atomic<int> analyses{0};

    static QStringList& logged() {
        static QStringList lines;
        return lines;
    }
    static std::mutex& logMutex() {
        static std::mutex m;
        return m;
    }
    static int completeRuns() {
        std::lock_guard lock(logMutex());
        return int(logged().filter(s("pipeline complete")).size());
    }

    void SetUp() override {
        {
            std::lock_guard lock(logMutex());
            logged().clear();
        }
        Log::setSink([](const QString& line) {
            std::lock_guard lock(logMutex());
            logged() << line;
        });
        home.write(s("Library/INDEX.md"), "# Index\n");
        QDir().mkpath(QuilloryPaths::audioDir());
        audio = QuilloryPaths::audioDir() + s("/2026-03-09_1330-AB12CD34.m4a");
        QFile(audio).open(QIODevice::WriteOnly);
    }
    void TearDown() override {
        open(speechHeld);
        open(analysisHeld);
        Log::setSink(nullptr);
    }

    void writeNote(const QDateTime& date, const char* status, const char* body = "") {
        note = home.write(s("Library/Calls/2026-03-09 1330 Call Zoom.md"),
                          QString::fromUtf8(kHeldCall).arg(date.toUTC().toString(Qt::ISODate), QString::fromUtf8(status),
                                                           QString::fromUtf8(body)).toUtf8());
    }
    void waitAt(bool& held) {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return !held; });
    }
    void open(bool& held) {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        opened.notify_all();
    }

    CallProcessing::Services services() {
        CallProcessing::Services sv;
        sv.transcribe = [this](const QString&, const std::optional<QString>&) {
            ++transcriptions;
            waitAt(speechHeld);
            CallPipeline::Transcription t;
            t.turns = {{2, 10, s("Hello Anna, thanks for calling about the roof and the gutters."), s("Mic")},
                       {12, 60, s("The roof repair crew arrives on Tuesday with scaffolding, and they will need the gate "
                                  "code and a place to park the van near the garage."), s("Remote 1")}};
            t.coverage = {60, 60};
            return t;
        };
        sv.clean = [](const QString&, const QString&) { return std::optional<CallProcessing::Cleaned>(); };
        sv.engine = [this](double) -> std::unique_ptr<AIEngine> {
            return std::make_unique<ScriptedEngine>([this](const AnalysisRequest&) {
                ++analyses;
                waitAt(analysisHeld);
                if (analysisRefused) throw HTTPClientError::requestFailed(s("Connection refused"));
                CallAnalysis a;
                a.title = "Roof repair";
                a.summary = "The roof repair crew arrives on Tuesday.";
                a.kind = "meeting";
                return a;
            });
        };
        sv.analysisIsLocal = [] { return false; };
        sv.warmUp = [] {};
        sv.callerRank = [](const QString&) { return 2; };
        sv.speechShadow = [](const QString&, const std::optional<QString>&, const CallPipeline::Transcription&, qint64) {};
        sv.analysisShadow = [](const QString&, const QString&, const QString&, const QString&, double, qint64) {};
        sv.voiceEnv = [] { return std::optional<VoiceMemory::Env>(); };
        return sv;
    }

    static QString boxText(const ReadingPane& pane) {
        const auto* status = pane.findChild<QLabel*>(s("statusText"));
        return status ? status->text() : s("<no box>");
    }
    // Without an event in between: the old box's labels may still be there.
    static bool refusedAsPressed(const ReadingPane& pane) {
        const QList<QLabel*> lines = pane.findChildren<QLabel*>(s("rerunLine"));
        return std::any_of(lines.begin(), lines.end(), [](const QLabel* line) { return line->text().contains(s("not started")); });
    }
    static bool regenerateOn(const ReadingPane& pane) {
        const auto* button = pane.findChild<QPushButton*>(s("regenerateButton"));
        return button && button->isEnabled();
    }
    static bool rerunMenuOn(const ReadingPane& pane) {
        const auto* menu = pane.findChild<QToolButton*>(s("rerunMenu"));
        return menu && menu->isEnabled();
    }
    ReadingPane::Services paneServices(CallReruns& reruns) {
        ReadingPane::Services services;
        services.reruns = &reruns;
        services.root = [this] { return root; };
        services.owner = s("Jan");
        return services;
    }
    void show(ReadingPane& pane) {
        const std::optional<StreamNote> listed = NoteParser::streamNote(note, NoteKind::Call);
        ASSERT_TRUE(listed);
        pane.setNote(*listed);
    }
};

bool eventsUntil(const std::function<bool()>& test, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!test()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// A newcomer's first call waits for its speech model: the box tells of its
// run, the re-run controls are off, and Regenerate pressed all the same
// starts no second run.
TEST_F(OneRunOfACall, RegenerateWhileTheFirstRunWaitsForItsModel) {
    writeNote(QDateTime::currentDateTimeUtc(), "recorded");
    CallProcessing processing(services());
    PipelineCallReruns reruns(processing);
    QFuture<CallProcessing::Outcome> first = processing.process(note, audio, root, s("Jan"));
    ASSERT_TRUE(eventsUntil([&] { return transcriptions == 1; }));

    ReadingPane pane(paneServices(reruns));
    pane.resize(700, 600);
    show(pane);
    const std::optional<QString> model = reruns.callSpeechModel();
    ASSERT_TRUE(model);
    pane.setSpeechModelDownload(model);
    ASSERT_TRUE(eventsUntil([&] { return boxText(pane).startsWith(s("Transcribing")); })) << boxText(pane).toStdString();
    EXPECT_TRUE(eventsUntil([&] { return boxText(pane).contains(s("first run")) && !regenerateOn(pane) && !rerunMenuOn(pane); }))
        << boxText(pane).toStdString();
    EXPECT_TRUE(boxText(pane).contains(*model)) << boxText(pane).toStdString();

    pane.regenerate();
    EXPECT_TRUE(refusedAsPressed(pane));
    open(speechHeld);
    open(analysisHeld);
    first.waitForFinished();
    ReadingPane::waitForReruns();
    processing.waitForIdle();
    EXPECT_EQ(first.result().status, s("analyzed"));
    EXPECT_EQ(transcriptions.load(), 1);
    EXPECT_EQ(completeRuns(), 1) << logged().join(u'\n').toStdString();
}

// A note stalled for two days that the start is finishing right now: the
// box tells of that run rather than "Stopped partway through", and
// Regenerate pressed all the same starts no second run.
TEST_F(OneRunOfACall, RegenerateWhileTheStartFinishesAStalledNote) {
    writeNote(QDateTime::currentDateTimeUtc().addDays(-2), "transcribed",
              "\n## Conversation\n\n**Jan** [00:00:02]: Hello Anna, thanks for calling about the roof and the gutters.\n\n"
              "**Remote 1** [00:00:12]: The roof repair crew arrives on Tuesday with scaffolding, and they will need the "
              "gate code and a place to park the van near the garage.\n\n"
              "**Jan** [00:01:05]: I will send you the code tonight and clear the drive.\n");
    CallProcessing processing(services());
    PipelineCallRuns runs(processing);
    PipelineCallReruns reruns(processing);
    CaptureController::Services captureServices;
    captureServices.pipeline = &runs;
    captureServices.root = [this] { return root; };
    captureServices.settings = Settings::atFile(home.path() + s("/capture.ini"));
    captureServices.timing.reprocessDelay = std::chrono::milliseconds(0);
    CaptureController capture(std::move(captureServices));
    capture.reprocessFailedCalls();
    ASSERT_TRUE(eventsUntil([&] { return analyses == 1; })) << logged().join(u'\n').toStdString();

    ReadingPane pane(paneServices(reruns));
    pane.resize(700, 600);
    show(pane);
    ASSERT_TRUE(eventsUntil([&] { return boxText(pane) != s("<no box>"); })) << boxText(pane).toStdString();
    EXPECT_TRUE(eventsUntil([&] { return boxText(pane).contains(s("calls left unfinished")) && !regenerateOn(pane); }))
        << boxText(pane).toStdString();
    EXPECT_FALSE(boxText(pane).contains(s("Stopped partway"))) << boxText(pane).toStdString();
    EXPECT_FALSE(rerunMenuOn(pane));

    // Refused as pressed, before the start's run can end.
    pane.regenerate();
    EXPECT_TRUE(refusedAsPressed(pane));
    open(analysisHeld);
    CaptureController::waitForBackgroundWork();
    ReadingPane::waitForReruns();
    processing.waitForIdle();
    EXPECT_EQ(analyses.load(), 1);
    EXPECT_EQ(completeRuns(), 1) << logged().join(u'\n').toStdString();
}

// A run started from the command line has the note when the owner asks for
// "Re-run analysis": the line says what was asked, that it was not started
// and which run has the note, and nothing of "again". Once that run has
// ended, the line says how: beside a Regenerate that is on again and the
// failure in words, or it goes with the box when the note is analysed (and
// renamed, as the window shows it).
TEST_F(OneRunOfACall, ARefusedReRunSaysHowTheRunThatHadTheNoteEnded) {
    const char* const conversation =
        "\n## Conversation\n\n**Jan** [00:00:02]: Hello Anna, thanks for calling about the roof and the gutters.\n\n"
        "**Remote 1** [00:00:12]: The roof repair crew arrives on Tuesday with scaffolding, and they will need the "
        "gate code and a place to park the van near the garage.\n";
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "it fails" : "it succeeds");
        writeNote(QDateTime::currentDateTimeUtc().addDays(-1), "analysis failed", conversation);
        analysisHeld = true;
        analysisRefused = fails;
        analyses = 0;
        CallProcessing processing(services());
        PipelineCallReruns reruns(processing);
        QFuture<CallProcessing::Outcome> commandLine = processing.analyzeOnly(note, root, s("Jan"), CallRunOrigin::CommandLine);
        ASSERT_TRUE(eventsUntil([&] { return analyses == 1; }));

        ReadingPane pane(paneServices(reruns));
        pane.resize(700, 600);
        show(pane);
        // What the pane shows now: a box built before is hidden, and goes later.
        const auto shown = [&](const char* name) {
            for (const QLabel* label : pane.findChildren<QLabel*>(s(name)))
                if (label->isVisibleTo(&pane)) return label->text();
            return QString();
        };
        const auto line = [&] { return shown("rerunLine"); };
        const auto regenerates = [&] {
            for (const QPushButton* button : pane.findChildren<QPushButton*>(s("regenerateButton")))
                if (button->isVisibleTo(&pane)) return button->isEnabled();
            return false;
        };
        ASSERT_TRUE(eventsUntil([&] { return shown("statusText").contains(s("started from the command line")); }))
            << shown("statusText").toStdString();
        pane.regenerate(s("Re-run analysis"));
        ASSERT_TRUE(eventsUntil([&] { return !line().isEmpty(); }));
        EXPECT_TRUE(line().startsWith(s("Re-run analysis, asked for at "))) << line().toStdString();
        EXPECT_TRUE(line().endsWith(s(", was not started: a run started from the command line is already working on this "
                                      "call.")))
            << line().toStdString();
        EXPECT_FALSE(regenerates());

        open(analysisHeld);
        commandLine.waitForFinished();
        ReadingPane::waitForReruns();
        // The window's rescan hands the pane the note where the run left it.
        const std::optional<StreamNote> listed = NoteParser::streamNote(commandLine.result().notePath, NoteKind::Call);
        ASSERT_TRUE(listed);
        pane.setNote(*listed);
        if (fails) {
            EXPECT_TRUE(eventsUntil([&] {
                return line().endsWith(s(", was not started: a run started from the command line was working on this call, "
                                         "and it failed.")) &&
                       regenerates();
            })) << line().toStdString();
            EXPECT_EQ(shown("statusText"), s("Analysis failed."));
            EXPECT_EQ(shown("failureReason"), s("The AI engine could not be reached: Connection refused"));
        } else {
            EXPECT_EQ(listed->status, s("analyzed"));
            EXPECT_NE(commandLine.result().notePath, note) << "renamed by its title";
            EXPECT_TRUE(eventsUntil([&] { return shown("statusText").isEmpty() && line().isEmpty(); }))
                << shown("statusText").toStdString() << " | " << line().toStdString();
        }
        EXPECT_FALSE(line().contains(s("again"))) << line().toStdString();
        processing.waitForIdle();
        EXPECT_EQ(completeRuns(), fails ? 0 : 1) << logged().join(u'\n').toStdString();
        QFile::remove(commandLine.result().notePath);
        {
            std::lock_guard lock(logMutex());
            logged().clear();
        }
    }
}

}  // namespace
