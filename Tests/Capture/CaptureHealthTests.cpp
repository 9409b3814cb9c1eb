// The capture controller's health check, silence handling, heartbeat and the
// start-up reprocessing list.
#include "CallFailures.h"
#include "CaptureController.h"
#include "CaptureJournal.h"
#include "FakeCapture.h"
#include "Log.h"
#include "ManualClock.h"
#include "NoteRunLock.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const MicUser healthZoom{5001, QStringLiteral("us.zoom.Zoom"), std::nullopt};
const MicUser healthUnknown{5002, std::nullopt, QStringLiteral("/opt/thing/bin/thing")};

class CaptureHealthTest : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(CaptureJournal::defaultURL()); }
    void TearDown() override {
        controller.reset();
        spinUntil([this] { return opener.started() == opener.ended(); });
        spinUntil([] { return false; }, std::chrono::milliseconds(30));
        CaptureController::waitForBackgroundWork();
    }

    void make(std::chrono::milliseconds healthPeriod = std::chrono::hours(1)) {
        CaptureController::Services services;
        services.clock = &clock;
        services.open = opener.function();
        services.pipeline = &pipeline;
        services.root = [path = library.path()] { return path; };
        services.calendarHints = [](const QString&, const QDateTime&, const QDateTime&) {};
        services.silencePolicy = SilenceWatch::Policy{900, 300};
        services.settings = Settings::atFile(library.filePath(QStringLiteral("settings.ini")));
        services.timing.healthPeriod = healthPeriod;
        services.timing.heartbeatPeriod = std::chrono::hours(1);
        services.timing.restartDelay = std::chrono::milliseconds(10);
        services.timing.pollInterval = 100000;
        controller = std::make_unique<CaptureController>(std::move(services));
        controller->startDetector([this] { return users; });
    }
    void poll() {
        controller->detector()->poll();
        QCoreApplication::processEvents();
    }
    void startAutomatic(const MicUser& user) {
        users = {user};
        poll();
        poll();
        ASSERT_TRUE(spinUntil([this] { return controller->isRecording(); }));
    }
    void startManual() {
        controller->toggleManual();
        ASSERT_TRUE(spinUntil([this] { return controller->isRecording(); }));
    }
    // One health check `seconds` later, with both channels still advancing.
    void tick(double seconds, qint64 micGrowth = 1000, qint64 systemGrowth = 1000, bool speech = false) {
        clock.advance(qint64(seconds * 1000));
        const auto r = opener.made().back();
        r->micBytesValue += micGrowth;
        r->systemBytesValue += systemGrowth;
        const double at = double(r->startedAt().msecsTo(clock.now())) / 1000.0;
        r->micReading = SpeechActivityReading{at, speech ? ++bursts : bursts};
        r->systemReading = SpeechActivityReading{at, 0};
        controller->checkHealth();
    }

    ManualClock clock;
    FakeOpener opener{[this] { return clock.now(); }};
    FakeCallPipeline pipeline;
    std::vector<MicUser> users;
    QTemporaryDir library;
    std::unique_ptr<CaptureController> controller;
    int bursts = 0;
};

// With no recording open a check has nothing to watch: the timer rests after
// it and a recording wakes it, checking as long as the recording lasts.
TEST_F(CaptureHealthTest, ChecksRestWhileNothingIsRecorded) {
    make(std::chrono::milliseconds(50));
    controller->startHealthMonitor();
    ASSERT_TRUE(spinUntil([this] { return !controller->healthChecksRunning(); })) << "checks go on with nothing recorded";
    startManual();
    EXPECT_TRUE(controller->healthChecksRunning());
    bool rested = false;
    spinUntil([&] {
        rested = rested || !controller->healthChecksRunning();
        return false;
    }, std::chrono::milliseconds(500));
    EXPECT_FALSE(rested) << "checks rested during a recording";
    controller->toggleManual();
    ASSERT_TRUE(spinUntil([this] { return !controller->isRecording(); }));
    EXPECT_TRUE(spinUntil([this] { return !controller->healthChecksRunning(); }));
}

TEST_F(CaptureHealthTest, StalledCaptureIsCutAndRestarted) {
    struct Case {
        const char* name;
        bool manual;
        bool callStillActive;
        bool restarts;
    } cases[] = {
        {"manual", true, false, true},
        {"automatic, call going on", false, true, true},
        {"automatic, call over", false, false, false},
    };
    make();
    for (const Case& c : cases) {
        QFile::remove(CaptureJournal::defaultURL());
        if (c.manual) {
            startManual();
        } else {
            startAutomatic(healthZoom);
        }
        const auto first = opener.made().back();
        const size_t made = opener.made().size();
        tick(10);
        tick(15, 0, 0);  // no growth for 15 s: healthy still
        EXPECT_FALSE(controller->status().captureStalled) << c.name;
        if (!c.callStillActive && !c.manual) {
            users.clear();  // the detector still reports the call until its idle polls; end it now
            for (int i = 0; i < 14; ++i) controller->detector()->poll();
        }
        tick(6, 0, 0);  // 21 s: cut
        if (!c.callStillActive && !c.manual) controller->detector()->poll();  // the 15th idle poll ends the call
        const auto cut = journalRows(s("capture-stalled-cut"));
        ASSERT_EQ(cut.size(), 1u) << c.name;
        EXPECT_TRUE(controller->status().captureStalled) << c.name;
        ASSERT_TRUE(spinUntil([&] { return first->finishes.load() == 1; })) << c.name;
        EXPECT_EQ(first->calls(), (std::vector<FinishCall>{{8, 0, false}})) << c.name;
        if (c.restarts) {
            ASSERT_TRUE(spinUntil([&] { return controller->isRecording() && opener.made().size() == made + 1; })) << c.name;
            if (c.manual) {
                EXPECT_EQ(controller->status().recordingLabel, s("Call")) << c.name;
            }
            controller->toggleManual();
        } else {
            spinUntil([] { return false; }, std::chrono::milliseconds(50));
            EXPECT_FALSE(controller->isRecording()) << c.name;
        }
        users.clear();
        for (int i = 0; i < 16; ++i) poll();
        clock.advance(120000);  // past the one-cut-a-minute spacing
    }
}

TEST_F(CaptureHealthTest, AStallWithinAMinuteOfACutIsOnlyFlagged) {
    make();
    startManual();
    tick(21, 0, 0);
    ASSERT_EQ(journalRows(s("capture-stalled-cut")).size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return controller->isRecording() && opener.made().size() == 2; }));
    tick(21, 0, 0);
    EXPECT_TRUE(controller->status().captureStalled);
    EXPECT_EQ(journalRows(s("capture-stalled-cut")).size(), 1u);
    tick(10);
    EXPECT_FALSE(controller->status().captureStalled);
    controller->toggleManual();
    controller->checkHealth();
    EXPECT_FALSE(controller->status().captureStalled) << "no recording: cleared";
}

TEST_F(CaptureHealthTest, SystemTapIsRebuiltThreeTimesPerCallThenGivenUp) {
    make();
    startAutomatic(healthZoom);
    for (int i = 0; i < 40 && journalRows(s("system-tap-gave-up")).empty(); ++i) {
        tick(10, 1000, 0);
        spinUntil([&] { return controller->isRecording(); }, std::chrono::seconds(2));
    }
    for (int i = 0; i < 6; ++i) tick(10, 1000, 0);
    const auto restarts = journalRows(s("system-tap-restart"));
    ASSERT_EQ(restarts.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(restarts[size_t(i)].value(s("attempt")).toInt(), i + 1);
    const auto gaveUp = journalRows(s("system-tap-gave-up"));
    ASSERT_EQ(gaveUp.size(), 1u) << "journaled once per call";
    EXPECT_EQ(gaveUp[0].value(s("restarts")).toInt(), 3);
    EXPECT_TRUE(journalRows(s("capture-stalled-cut")).empty()) << "the capture kept growing";

    // The budget belongs to the call: the next call may rebuild again.
    users.clear();
    for (int i = 0; i < 15; ++i) poll();
    ASSERT_TRUE(spinUntil([&] { return !controller->isRecording(); }));
    startAutomatic(healthZoom);
    for (int i = 0; i < 3; ++i) tick(10, 1000, 0);
    EXPECT_EQ(journalRows(s("system-tap-restart")).size(), 4u);
}

TEST_F(CaptureHealthTest, UnknownSourceNagAndSilentSystemChannel) {
    struct Case {
        const char* name;
        int rank;
        bool manual;
        double elapsed;
        bool nagged;
        bool due;
    } cases[] = {
        {"automatic, unknown, past 30 min", 0, false, 1800.5, false, true},
        {"exactly 30 min", 0, false, 1800, false, false},
        {"already nagged", 0, false, 4000, true, false},
        {"manual", 0, true, 4000, false, false},
        {"browser", 1, false, 4000, false, false},
        {"call application", 2, false, 4000, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureController::unknownSourceNagDue(c.rank, c.manual, c.elapsed, c.nagged, 1800), c.due) << c.name;
    EXPECT_TRUE(CaptureController::systemChannelDead(180, false, true));
    EXPECT_FALSE(CaptureController::systemChannelDead(179, false, true));
    EXPECT_FALSE(CaptureController::systemChannelDead(500, false, false)) << "neither channel carried sound";
    EXPECT_FALSE(CaptureController::systemChannelDead(500, true, true));

    make();
    startAutomatic(healthUnknown);
    opener.made().back()->micSignal = true;
    for (int i = 0; i < 200; ++i) tick(10, 1000, 1000, true);
    const auto nag = journalRows(s("long-unknown-capture"));
    ASSERT_EQ(nag.size(), 1u);
    EXPECT_EQ(nag[0].value(s("minutes")).toInt(), 30);
    EXPECT_TRUE(controller->status().systemChannelSilent);
    const auto silent = journalRows(s("system-channel-silent"));
    ASSERT_EQ(silent.size(), 1u) << "once per recording";
    EXPECT_EQ(silent[0].value(s("seconds")).toInt(), 180);
}

TEST_F(CaptureHealthTest, SilencePromptKeepStopAndStaleAnswers) {
    make();
    startManual();
    const QString stamp = StillRecordingNotifications::stamp(opener.made().back()->startedAt());
    for (int i = 0; i < 90; ++i) tick(10);
    auto prompts = journalRows(s("silence-prompt"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].value(s("silentSeconds")).toInt(), 900);
    EXPECT_FALSE(prompts[0].contains(s("autoStopInSeconds"))) << "manual: no automatic stop";
    ASSERT_TRUE(controller->status().silencePrompt.has_value());

    controller->answerSilencePrompt(StillRecordingAnswer::keep, s("123.000"));
    EXPECT_EQ(journalRows(s("silence-answer-stale")).size(), 1u) << "another recording's stamp";
    EXPECT_TRUE(controller->status().silencePrompt.has_value());
    controller->answerSilencePrompt(StillRecordingAnswer::keep, std::nullopt);
    EXPECT_EQ(journalRows(s("silence-answer-stale")).size(), 2u) << "no stamp at all";

    controller->answerSilencePrompt(StillRecordingAnswer::keep, stamp);
    EXPECT_EQ(journalRows(s("silence-answered")).size(), 1u);
    EXPECT_EQ(journalRows(s("silence-kept")).size(), 1u);
    EXPECT_FALSE(controller->status().silencePrompt.has_value());
    controller->keepRecordingAfterSilence();
    EXPECT_EQ(journalRows(s("silence-kept")).size(), 1u) << "keep without a question does nothing";

    for (int i = 0; i < 90; ++i) tick(10);
    ASSERT_EQ(journalRows(s("silence-prompt")).size(), 2u);
    tick(10, 1000, 1000, true);
    const auto cleared = journalRows(s("silence-cleared"));
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].value(s("reason")).toString(), s("speech"));

    for (int i = 0; i < 91; ++i) tick(10);
    const auto recording = opener.made().back();
    controller->answerSilencePrompt(StillRecordingAnswer::stop, stamp);
    EXPECT_FALSE(controller->isRecording());
    ASSERT_TRUE(spinUntil([&] { return recording->finishes.load() == 1; }));
    EXPECT_EQ(recording->calls(), (std::vector<FinishCall>{{0, 0, false}}));
    controller->answerSilencePrompt(StillRecordingAnswer::stop, stamp);
    EXPECT_EQ(journalRows(s("silence-answer-stale")).size(), 3u) << "no recording any more";
}

TEST_F(CaptureHealthTest, UnansweredAutomaticRecordingStopsAfterItsGrace) {
    make();
    startAutomatic(healthUnknown);
    for (int i = 0; i < 90; ++i) tick(10);
    const auto prompt = journalRows(s("silence-prompt"));
    ASSERT_EQ(prompt.size(), 1u);
    EXPECT_EQ(prompt[0].value(s("autoStopInSeconds")).toInt(), 300);
    const auto recording = opener.made().back();
    for (int i = 0; i < 30 && controller->isRecording(); ++i) tick(10);
    EXPECT_FALSE(controller->isRecording());
    EXPECT_EQ(journalRows(s("silence-autostop")).size(), 1u);
    ASSERT_TRUE(spinUntil([&] { return recording->finishes.load() == 1; }));
    EXPECT_EQ(recording->calls(), (std::vector<FinishCall>{{8, 0, true}}));
    // The detector remembers the stopped call: the same application starts nothing.
    poll();
    poll();
    spinUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_FALSE(controller->isRecording());
}

TEST_F(CaptureHealthTest, HeartbeatSnapshot) {
    make();
    Heartbeat::Snapshot idle = controller->heartbeatSnapshot();
    EXPECT_FALSE(idle.recording);
    EXPECT_EQ(idle.label, std::nullopt);
    EXPECT_TRUE(idle.audioServerHealthy);
    startManual();
    const Heartbeat::Snapshot busy = controller->heartbeatSnapshot();
    EXPECT_TRUE(busy.recording);
    EXPECT_EQ(busy.label, s("Call"));
    EXPECT_EQ(busy.date, clock.now());
}

TEST(CaptureReprocess, ChoosesNotesToRunAgain) {
    QTemporaryDir root;
    const QDateTime now(QDate(2025, 3, 4), QTime(12, 0), QTimeZone::utc());
    QDir(root.path()).mkpath(QStringLiteral("Calls"));
    QDir(root.path()).mkpath(QStringLiteral("Audio"));
    auto writeFile = [&](const QString& relative, const QString& text) {
        QFile file(root.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    const QString thirteenHoursAgo = now.addSecs(-13 * 3600).toString(Qt::ISODate);
    const QString anHourAgo = now.addSecs(-3600).toString(Qt::ISODate);
    writeFile(s("Audio/a.m4a"), s("x"));
    writeFile(s("Audio/b.m4a"), s("x"));
    // A run of b.m4a's call works in some process; nobody's works on a.m4a's.
    NoteRunLock held(NoteRunLock::keyOfRecording(root.filePath(s("Audio/b.m4a"))));
    ASSERT_TRUE(held.tryTake({CallRunOrigin::FirstRun, true, false}));
    auto note = [&](const QString& status, const QString& date, const QString& audio, const QString& body = {}) {
        return s("---\ndate: ") + date + s("\nstatus: ") + status + s("\naudio: ") + audio + s("\n---\n") + body;
    };
    struct Case {
        const char* file;
        QString text;
        bool listed;
        bool analyzeOnly;
        bool stalledRow;
    } cases[] = {
        {"transcribing-old.md", note(s("transcribing"), thirteenHoursAgo, s("Audio/a.m4a")), true, false, true},
        // Left transcribing by a run that died, whatever its date: nothing holds its run.
        {"transcribing-bad-date.md", note(s("transcribing"), s("yesterday"), s("Audio/a.m4a")), true, false, false},
        {"transcribing-new.md", note(s("transcribing"), anHourAgo, s("Audio/a.m4a")), true, false, false},
        {"transcribing-held.md", note(s("transcribing"), anHourAgo, s("Audio/b.m4a")), false, false, false},
        {"recorded-old.md", note(s("recorded"), thirteenHoursAgo, s("Audio/a.m4a")), true, false, true},
        {"analysis-failed.md", note(s("analysis failed"), thirteenHoursAgo, s("Audio/a.m4a"),
                                    s("## Conversation\n\n**Ann** (0:01): hello\n")), true, true, false},
        {"empty-conversation.md", note(s("analysis failed"), anHourAgo, s("Audio/a.m4a"), s("## Conversation\n\n")), true, false, false},
        {"missing-audio.md", note(s("recorded"), anHourAgo, s("Audio/missing.m4a")), false, false, false},
        {"analyzed.md", note(s("analyzed"), thirteenHoursAgo, s("Audio/a.m4a")), false, false, false},
        {"no-status.md", s("---\ndate: 2025-03-04\naudio: Audio/a.m4a\n---\n"), false, false, false},
        {"notes.txt", note(s("recorded"), anHourAgo, s("Audio/a.m4a")), false, false, false},
    };
    for (const Case& c : cases) writeFile(s("Calls/") + QString::fromUtf8(c.file), c.text);
    QFile::remove(CaptureJournal::defaultURL());
    const auto list = CaptureController::reprocessList(root.path(), now);
    for (const Case& c : cases) {
        const QString path = root.filePath(s("Calls/") + QString::fromUtf8(c.file));
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.notePath == path; });
        EXPECT_EQ(it != list.end(), c.listed) << c.file;
        if (it != list.end()) {
            EXPECT_EQ(it->analyzeOnly, c.analyzeOnly) << c.file;
            EXPECT_EQ(it->audioPath, root.filePath(s("Audio/a.m4a"))) << c.file;
        }
        const auto stalled = journalRows(s("stalled-note"));
        const bool journaled = std::any_of(stalled.begin(), stalled.end(), [&](const QJsonObject& row) {
            return row.value(s("note")).toString() == QString::fromUtf8(c.file);
        });
        EXPECT_EQ(journaled, c.stalledRow) << c.file;
    }
    EXPECT_EQ(journalRows(s("stalled-note")).at(0).value(s("ageHours")).toInt(), 13);
    EXPECT_TRUE(CaptureController::reprocessList(root.filePath(s("nowhere")), now).empty());
}

// A call whose transcription failed is tried again once per change of the
// speech setup, whatever failed: not at every start, so a failure that
// repeats is not paid for again. A failed analysis is tried at each start.
TEST(CaptureReprocess, AFailedTranscriptionWaitsForTheSetupToChange) {
    SettingsSandbox sandbox;
    QTemporaryDir root;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDir(root.path()).mkpath(s("Calls"));
    QDir(root.path()).mkpath(s("Audio"));
    auto put = [&](const QString& rel, const QString& text) {
        QFile file(root.filePath(rel));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    put(s("Audio/a.m4a"), s("x"));
    auto note = [&](const char* status) {
        return s("---\ndate: ") + now.toString(Qt::ISODate) + s("\nstatus: ") + s(status) +
               s("\naudio: Audio/a.m4a\n---\n\n## Conversation\n\n**Mic** [00:00:01]: hello\n");
    };
    put(s("Calls/server.md"), note("transcription failed"));
    put(s("Calls/other.md"), note("transcription failed"));
    put(s("Calls/analysis.md"), note("analysis failed"));
    put(s("Calls/unknown.md"), note("transcription failed"));  // no entry kept
    const CallFailures failures;
    auto fail = [&] {
        failures.record(root.filePath(s("Calls/server.md")), CallFailures::Cause::NoSpeechServer);
        failures.record(root.filePath(s("Calls/other.md")), CallFailures::Cause::Other);
        failures.record(root.filePath(s("Calls/analysis.md")), CallFailures::Cause::Other, CallFailures::Stage::Analysis);
    };
    fail();
    auto listed = [&] {
        QStringList names;
        for (const auto& item : CaptureController::reprocessList(root.path(), now)) names << QFileInfo(item.notePath).fileName();
        names.sort();
        return names;
    };
    struct Start {
        const char* name;
        std::function<void()> before;
        QStringList listed;
    };
    const Start starts[] = {
        {"the first start", [] {}, {s("analysis.md"), s("unknown.md")}},
        {"the next start", [] {}, {s("analysis.md"), s("unknown.md")}},
        {"a start after a change of the setup",
         [&] { sandbox.settings().set(s("speechServers/openai_whisper-base/port"), 8178); },
         {s("analysis.md"), s("other.md"), s("server.md"), s("unknown.md")}},
        {"a start after those retries failed again", fail, {s("analysis.md"), s("unknown.md")}},
    };
    for (const Start& start : starts) {
        start.before();
        EXPECT_EQ(listed(), start.listed) << start.name;
    }
    for (const char* name : {"server.md", "other.md", "analysis.md"}) failures.clear(root.filePath(s("Calls/") + s(name)));
}

// A transcription that failed in a way that passes (here a speech server
// that ran out of time) is tried again at later starts: the first start at
// least half an hour after the failure, then each wait four times the one
// before, and after four such tries it waits for the setup to change like
// any other. One whose run paid for a cloud transcription is never tried
// again by a start alone, so the owner never pays twice for it.
TEST(CaptureReprocess, APassingFailureIsTriedAtLaterStartsFurtherApart) {
    SettingsSandbox sandbox;
    QTemporaryDir root;
    QDir(root.path()).mkpath(s("Calls"));
    QDir(root.path()).mkpath(s("Audio"));
    auto put = [&](const QString& rel, const QString& text) {
        QFile file(root.filePath(rel));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    };
    const QDateTime failedAt(QDate(2025, 3, 4), QTime(10, 0), QTimeZone::utc());
    put(s("Audio/a.m4a"), s("x"));
    for (const char* name : {"timed-out.md", "paid.md", "no-server.md"})
        put(s("Calls/") + s(name), s("---\ndate: 2025-03-04T09:00:00Z\nstatus: transcription failed\naudio: Audio/a.m4a\n---\n"));
    const QString timedOut = root.filePath(s("Calls/timed-out.md"));
    const CallFailures failures;
    const CallFailures::Failure passing{CallFailures::Cause::Other, CallFailures::Stage::Transcription,
                                        s("the speech server (base) on port 8178 did not answer within its time limit"), true,
                                        false};
    CallFailures::Failure paid = passing;
    paid.billed = true;
    const CallFailures::Failure repeating{CallFailures::Cause::NoSpeechServer, CallFailures::Stage::Transcription,
                                          s("no speech server for the model"), false, false};
    failures.record(timedOut, passing, failedAt);
    failures.record(root.filePath(s("Calls/paid.md")), paid, failedAt);
    failures.record(root.filePath(s("Calls/no-server.md")), repeating, failedAt);
    auto listedAt = [&](const QDateTime& now) {
        QStringList names;
        for (const auto& item : CaptureController::reprocessList(root.path(), now)) names << QFileInfo(item.notePath).fileName();
        names.sort();
        return names;
    };
    const QStringList none;
    const QStringList retried{s("timed-out.md")};
    // Each try fails the same passing way at the start that made it.
    struct Start {
        const char* name;
        qint64 minutesAfterTheLastFailure;
        QStringList listed;
    };
    const Start starts[] = {
        {"a start right after the failure", 1, none},
        {"a start 29 minutes after it", 29, none},
        {"the first try, 30 minutes after it", 30, retried},
        {"two hours less a minute after the second failure", 119, none},
        {"the second try, two hours after it", 120, retried},
        {"the third try, eight hours after the third failure", 8 * 60, retried},
        {"32 hours less a minute after the fourth", 32 * 60 - 1, none},
        {"the fourth and last try, 32 hours after it", 32 * 60, retried},
        {"a year after the fifth failure", 365 * 24 * 60, none},
    };
    QDateTime last = failedAt;
    for (const Start& start : starts) {
        const QDateTime now = last.addSecs(start.minutesAfterTheLastFailure * 60);
        EXPECT_EQ(listedAt(now), start.listed) << start.name;
        if (start.listed == retried) {
            failures.record(timedOut, passing, now);
            last = now;
        }
    }
    // A change of the setup (here the model hub) tries all three once more;
    // when they fail again, a passing failure starts its count anew.
    sandbox.settings().set(s("speechModelHub"), s("https://models.example.org"));
    const QDateTime later = last.addSecs(60);
    EXPECT_EQ(listedAt(later), (QStringList{s("no-server.md"), s("paid.md"), s("timed-out.md")}));
    failures.record(timedOut, passing, later);
    failures.record(root.filePath(s("Calls/paid.md")), paid, later);
    failures.record(root.filePath(s("Calls/no-server.md")), repeating, later);
    EXPECT_EQ(listedAt(later.addSecs(29 * 60)), none);
    EXPECT_EQ(listedAt(later.addSecs(30 * 60)), retried);
    for (const char* name : {"timed-out.md", "paid.md", "no-server.md"}) failures.clear(root.filePath(s("Calls/") + s(name)));
}

// A library with its Calls folder and one recording, "Audio/a.m4a".
QString libraryWithARecording(const QTemporaryDir& root) {
    EXPECT_TRUE(QDir(root.path()).mkpath(s("Calls")) && QDir(root.path()).mkpath(s("Audio")));
    QFile audio(root.filePath(s("Audio/a.m4a")));
    EXPECT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("x");
    return audio.fileName();
}

// The start's reprocessing of the library's calls, through `pipeline`, soon.
CaptureController::Services reprocessingServices(FakeCallPipeline& pipeline, const QTemporaryDir& root) {
    CaptureController::Services services;
    services.pipeline = &pipeline;
    services.root = [path = root.path()] { return path; };
    services.settings = Settings::atFile(root.filePath(QStringLiteral("settings.ini")));
    services.timing.reprocessDelay = std::chrono::milliseconds(10);
    return services;
}

// Odd files in Calls/ named like notes: a FIFO and a link to a device are
// passed over without waiting or reading without end; a note with CR LF line
// ends is read like any other.
TEST(CaptureReprocess, OddFilesArePassedOverAndCRLFNotesRead) {
    QTemporaryDir root;
    libraryWithARecording(root);
    QFile crlf(root.filePath(s("Calls/crlf.md")));
    ASSERT_TRUE(crlf.open(QIODevice::WriteOnly));
    crlf.write("---\r\nstatus: recorded\r\naudio: Audio/a.m4a\r\n---\r\n");
    crlf.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath(s("Calls/pipe.md"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(s("/dev/zero"), root.filePath(s("Calls/zero.md"))));
    const auto list = CaptureController::reprocessList(root.path(), QDateTime::currentDateTimeUtc());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].notePath, root.filePath(s("Calls/crlf.md")));
    EXPECT_EQ(list[0].audioPath, root.filePath(s("Audio/a.m4a")));
}

QStringList& reprocessLogLines() {
    static QStringList lines;
    return lines;
}

// The notes run one after the other, and the log calls a run one of a
// failed call only when the note's last run failed.
TEST(CaptureReprocess, StartUpRunsThemOneAfterAnother) {
    QTemporaryDir root;
    libraryWithARecording(root);
    struct Case {
        const char* name;
        const char* status;
        const char* line;
    };
    const Case cases[] = {
        {"one.md", "recorded", "finishing unprocessed call one.md (status recorded)"},
        {"two.md", "transcribed", "finishing unprocessed call two.md (status transcribed)"},
        {"three.md", "transcribing", "finishing unprocessed call three.md (status transcribing)"},
        {"four.md", "analysis failed", "reprocessing failed call four.md"},
    };
    for (const Case& c : cases) {
        QFile file(root.filePath(s("Calls/") + QString::fromUtf8(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("---\ndate: 2025-03-04T10:00:00Z\nstatus: " + QByteArray(c.status) + "\naudio: Audio/a.m4a\n---\n");
    }
    reprocessLogLines().clear();
    Log::setSink([](const QString& line) { reprocessLogLines() << line; });
    FakeCallPipeline pipeline;
    CaptureController controller(reprocessingServices(pipeline, root));
    bool sawBusy = false;
    QObject::connect(&controller, &CaptureControlling::changed, &controller,
                     [&] { sawBusy = sawBusy || controller.status().pipelineBusy; });
    controller.reprocessFailedCalls();
    ASSERT_TRUE(spinUntil([&] { return pipeline.runs().size() == 4 && sawBusy && !controller.status().pipelineBusy; }));
    for (const auto& run : pipeline.runs()) {
        EXPECT_EQ(run.kind, s("process"));
        EXPECT_EQ(run.origin, CallRunOrigin::Reprocessing) << "a run asked for at the start says so";
    }
    CaptureController::waitForBackgroundWork();
    Log::setSink(nullptr);
    const QString logged = reprocessLogLines().join(QLatin1Char('\n'));
    for (const Case& c : cases) EXPECT_TRUE(logged.contains(s(c.line))) << c.name << "\n" << logged.toStdString();
    EXPECT_EQ(logged.count(s("failed call")), 1) << logged.toStdString();
}

// A run killed as it transcribed (the program crashed, or its X connection
// broke) leaves its call "transcribing", and lets go of the call's run lock
// as it dies: the next start finishes the call at once, not twelve hours
// later. While a live process holds the lock, the start leaves the call to it.
TEST(CaptureReprocess, ACallAKilledRunLeftTranscribingIsFinishedByTheNextStart) {
    QTemporaryDir root;
    const QString recording = libraryWithARecording(root);
    const QString notePath = root.filePath(s("Calls/2025-03-04 1000 Call.md"));
    QFile note(notePath);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("---\ndate: " + QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODate).toUtf8() +
               "\nstatus: transcribing\naudio: Audio/a.m4a\n---\n\n# Call\n");
    note.close();
    const auto listed = [&] {
        const auto list = CaptureController::reprocessList(root.path(), QDateTime::currentDateTimeUtc());
        return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.notePath == notePath; });
    };

    // Where the call's lock file lies: a lock let go removes its file.
    const QString key = NoteRunLock::keyOfRecording(recording);
    const QString folder = NoteRunLock::folder();
    QString lockFile;
    {
        NoteRunLock lock(key);
        ASSERT_TRUE(lock.tryTake({}));
        const QStringList files = QDir(folder).entryList({s("*.lock")}, QDir::Files);
        ASSERT_EQ(files.size(), 1);
        lockFile = QDir(folder).filePath(files.front());
    }
    // The run's process: it holds the lock, transcribing, until it is killed.
    const QByteArray lockPath = QFile::encodeName(lockFile);
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t run = ::fork();
    if (run == 0) {
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        const char took = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? '1' : '0';
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &took, 1);
        char never;
        [[maybe_unused]] const ssize_t got = ::read(hold[0], &never, 1);  // nothing comes: killed here
        ::_exit(0);
    }
    char took = 0;
    ASSERT_EQ(::read(ready[0], &took, 1), 1);
    EXPECT_EQ(took, '1');
    EXPECT_FALSE(listed()) << "a call whose run is alive is left to it";
    ::kill(run, SIGKILL);
    int ended = 0;
    ASSERT_EQ(::waitpid(run, &ended, 0), run);
    for (const int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
    EXPECT_TRUE(listed()) << "the killed run's call waits for twelve hours";

    FakeCallPipeline pipeline;
    CaptureController controller(reprocessingServices(pipeline, root));
    controller.reprocessFailedCalls();
    ASSERT_TRUE(spinUntil([&] { return pipeline.runs().size() == 1; }));
    CaptureController::waitForBackgroundWork();
    EXPECT_EQ(pipeline.runs().front().kind, s("process"));
    EXPECT_EQ(pipeline.runs().front().origin, CallRunOrigin::Reprocessing);
}

}  // namespace
