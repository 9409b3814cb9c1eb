#include "CallFailures.h"
#include "CallProcessing.h"
#include "CallRunHome.h"
#include "CaptureController.h"
#include "HTTPClientError.h"
#include "Log.h"
#include "NoteParser.h"
#include "NoteRunLock.h"
#include "NotesChangeNotifier.h"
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
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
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
    // Held once the analysis has written the note, before its run ends.
    bool writtenHeld = false;
    std::atomic<int> written{0};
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
        open(writtenHeld);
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
        sv.analysisShadow = [this](const QString&, const QString&, const QString&, const QString&, double, qint64) {
            ++written;
            waitAt(writtenHeld);
        };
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
// ended, the line says how, beside a Regenerate that is on again: with the
// failure in words, or, once the note is analysed (and renamed, as the
// window shows it), in a box that has nothing else to say.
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
            EXPECT_TRUE(eventsUntil([&] {
                return line().endsWith(s(", was not started: a run started from the command line was working on this call, "
                                         "and it has finished it.")) &&
                       regenerates();
            })) << line().toStdString();
            EXPECT_EQ(shown("statusText"), QString());
            EXPECT_EQ(shown("failureReason"), QString());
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

// What the pane shows now: a box built before may still be there, hidden.
QString shownText(const ReadingPane& pane, const char* name) {
    for (const QLabel* label : pane.findChildren<QLabel*>(QString::fromLatin1(name)))
        if (label->isVisibleTo(&pane)) return label->text();
    return {};
}

bool menuOn(const ReadingPane& pane) {
    const auto* menu = pane.findChild<QToolButton*>(QStringLiteral("rerunMenu"));
    return menu && menu->isEnabled();
}

// A window over the note: it lists the note again when a run of this process
// says notes changed or the pane says it wrote the note, and hands the pane
// that listing, as the main window's rescan does.
struct WindowOverTheNote {
    ReadingPane pane;
    QString root;
    QString note;
    QString audio;

    WindowOverTheNote(CallReruns& reruns, QString libraryRoot, QString notePath, QString recording = {})
        : pane(services(reruns, libraryRoot)), root(std::move(libraryRoot)), note(std::move(notePath)), audio(std::move(recording)) {
        pane.resize(760, 560);
        pane.show();
        relist();
        QObject::connect(&NotesChangeNotifier::shared(), &NotesChangeNotifier::notesDidChange, &pane, [this] { relist(); });
        QObject::connect(&pane, &ReadingPane::mutated, &pane, [this](const QString&, const QString& now) {
            note = now;
            relist();
        });
    }
    // Found again by its recording when a run renamed it.
    void relist() {
        if (!QFileInfo::exists(note)) {
            const QString recording = QStringLiteral("audio: ") + QFileInfo(audio).fileName();
            for (const QFileInfo& file : QDir(QFileInfo(note).absolutePath()).entryInfoList({QStringLiteral("*.md")}, QDir::Files))
                if (AtomicFile::readText(file.filePath()).value_or(QString()).contains(recording)) note = file.filePath();
        }
        if (const std::optional<StreamNote> listed = NoteParser::streamNote(note, NoteKind::Call)) pane.setNote(*listed);
    }
    // The box tells of a run under way that the pane did not start.
    bool showsARunUnderWay() const { return shownText(pane, "statusText").contains(QStringLiteral("under way")); }

private:
    static ReadingPane::Services services(CallReruns& reruns, const QString& root) {
        ReadingPane::Services services;
        services.reruns = &reruns;
        services.root = [root] { return root; };
        services.owner = QStringLiteral("Me");
        return services;
    }
};

// A command-line run of the open note is killed while it holds the note; its
// lock file stays, and the next command-line run takes the lock on that
// file, which makes no file. The pane shows that run within 2 s of its start
// and closes its box within 2 s of its end; a re-run from the window itself
// closes its box within 2 s of its end too.
TEST_F(OneRunOfACall, EveryRunOfTheOpenNoteShowsAndEndsInItsBox) {
    CallRunHome call(home.path());
    const QString library = call.h + QStringLiteral("/Documents/Quillory");
    const QString key = NoteRunLock::keyOf(call.note, library);
    const auto held = [&] { return NoteRunLock::holder(key).has_value(); };
    const auto slowModel = [&](int ms) {
        call.ollama.setScript({{"models", QJsonObject{{"test-model", 1000}}},
                               {"answer", "{}"},
                               {"chat", QJsonObject{{"test-model", QJsonObject{{"delay_ms", ms}}}}}});
    };
    writtenHeld = true;
    CallProcessing processing(services());
    // A failed check leaves no run held at a gate when the runs are waited for.
    struct Opened {
        std::function<void()> gates;
        ~Opened() { gates(); }
    } opened{[this] {
        open(analysisHeld);
        open(writtenHeld);
    }};
    PipelineCallReruns reruns(processing);
    WindowOverTheNote window(reruns, library, call.note, call.recording);
    ASSERT_TRUE(eventsUntil([&] { return window.pane.body().has_value(); }, 10000));
    EXPECT_FALSE(window.showsARunUnderWay());

    // The first command-line run is killed while it asks the model.
    slowModel(120000);
    QProcess killed;
    call.start(killed, {QStringLiteral("-reanalyzeCall"), call.note});
    ASSERT_TRUE(eventsUntil([&] { return !call.ollama.requestsTo(QStringLiteral("/api/chat")).isEmpty(); }, 60000))
        << killed.readAllStandardError().toStdString();
    ASSERT_TRUE(held());
    EXPECT_TRUE(eventsUntil([&] { return window.showsARunUnderWay(); }, 2000)) << shownText(window.pane, "statusText").toStdString();
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(10000));
    EXPECT_TRUE(eventsUntil([&] { return !window.showsARunUnderWay() && menuOn(window.pane); }, 2000))
        << shownText(window.pane, "statusText").toStdString();

    // The next one takes the lock on the file the killed one left.
    slowModel(3000);
    QProcess next;
    call.start(next, {QStringLiteral("-reanalyzeCall"), call.note});
    ASSERT_TRUE(eventsUntil(held, 60000)) << next.readAllStandardError().toStdString();
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(eventsUntil([&] { return window.showsARunUnderWay() && !menuOn(window.pane); }, 2000))
        << "not shown " << since.elapsed() << " ms after it took the note: " << shownText(window.pane, "statusText").toStdString();
    EXPECT_TRUE(shownText(window.pane, "statusText").contains(QStringLiteral("A run started from the command line is under way")))
        << shownText(window.pane, "statusText").toStdString();
    ASSERT_TRUE(eventsUntil([&] { return !held(); }, 60000));
    since.restart();
    EXPECT_TRUE(eventsUntil([&] { return !window.showsARunUnderWay() && menuOn(window.pane); }, 2000))
        << "still shown " << since.elapsed() << " ms after it let go: " << shownText(window.pane, "statusText").toStdString();
    if (next.state() != QProcess::NotRunning) {
        ASSERT_TRUE(next.waitForFinished(60000));
    }
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    // Its notes-changed signal reaches the window: the note, renamed by its title.
    window.relist();
    ASSERT_TRUE(QFileInfo::exists(window.note));

    // A re-run from the window: its box ends with it. Another write of the
    // library tells of a change while the run still works, so the window
    // shows the note it wrote; and as the run ends, Qt's shared pool is busy
    // for a moment (paints, a search of the list).
    window.pane.regenerate(QStringLiteral("Re-run analysis"));
    ASSERT_TRUE(eventsUntil([&] { return analyses == 1; }, 10000));
    open(analysisHeld);
    ASSERT_TRUE(eventsUntil([&] { return written == 1; }, 10000));
    NotesChangeNotifier::shared().post();
    ASSERT_TRUE(eventsUntil(
        [&] { return window.pane.body() && window.pane.body()->summary.value_or(QString()).contains(QStringLiteral("Tuesday")); },
        10000));
    eventsUntil([] { return false; }, 300);
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i)
        QThreadPool::globalInstance()->start([] { QThread::msleep(700); });
    open(writtenHeld);
    ASSERT_TRUE(eventsUntil([&] { return !held(); }, 20000));
    since.restart();
    EXPECT_TRUE(eventsUntil([&] { return !window.pane.regenerating() && !window.showsARunUnderWay() && menuOn(window.pane); },
                            2000))
        << "still shown " << since.elapsed() << " ms after it ended: " << shownText(window.pane, "statusText").toStdString();
    // And stays ended.
    eventsUntil([] { return false; }, 500);
    EXPECT_FALSE(window.showsARunUnderWay()) << shownText(window.pane, "statusText").toStdString();
    EXPECT_TRUE(menuOn(window.pane));
    processing.waitForIdle();
}

// A running Ollama whose model answers HTTP 500: the job's failure, the
// failure kept for the note and the note's box name that answer, and none
// of them says the engine is missing or out of reach.
TEST(PipelineCallRerunsTest, AnEngineThatAnsweredWithAnErrorIsNamedWithItsAnswer) {
    TempHome own;
    CallRunHome call(own.path());
    const QString library = call.h + QStringLiteral("/Documents/Quillory");
    call.ollama.setScript(
        {{"models", QJsonObject{{"test-model", 1000}}},
         {"chat", QJsonObject{{"test-model", QJsonObject{{"status", 500}, {"body", R"({"error":"model runner has unexpectedly stopped"})"}}}}}});
    QProcess job;
    call.start(job, {QStringLiteral("-reanalyzeCall"), call.note});
    ASSERT_TRUE(job.waitForFinished(120000));
    const QString err = QString::fromUtf8(job.readAllStandardError());
    const QString answer = QStringLiteral("answered HTTP 500: model runner has unexpectedly stopped");
    EXPECT_EQ(job.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(answer)) << err.toStdString();
    for (const char* untrue : {"not configured", "not reachable", "could not be reached"})
        EXPECT_FALSE(err.contains(QString::fromLatin1(untrue))) << err.toStdString();

    const std::optional<CallFailures::Failure> kept = CallFailures().failure(call.note);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->sentence.contains(answer)) << kept->sentence.toStdString();
    EXPECT_EQ(kept->cause, CallFailures::Cause::Other);

    CallProcessing processing{CallProcessing::Services{}};
    PipelineCallReruns reruns(processing);
    WindowOverTheNote window(reruns, library, call.note);
    ASSERT_TRUE(eventsUntil([&] { return !shownText(window.pane, "failureReason").isEmpty(); }, 10000));
    EXPECT_EQ(shownText(window.pane, "statusText"), QStringLiteral("Analysis failed."));
    EXPECT_TRUE(shownText(window.pane, "failureReason").contains(answer)) << shownText(window.pane, "failureReason").toStdString();
    EXPECT_EQ(shownText(window.pane, "failureAdvice"), CallFailures::advice(CallFailures::Cause::Other));
}

}  // namespace
