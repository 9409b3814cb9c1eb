// The call detector: its state machine over scripted polls, the judgement of
// the server's recording streams, and a real calling application on a
// private PulseAudio daemon.
#include "CallDetector.h"
#include "CallRoadFixture.h"
#include "CallerApps.h"
#include "PrivatePulseServer.h"
#include "ProcessAudio.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>

namespace {

MicUser app(const char* id, int32_t pid = 100) { return MicUser{pid, QString::fromLatin1(id), std::nullopt}; }
const MicUser zoom = app("us.zoom.xos", 1);
const MicUser chrome = app("com.google.Chrome", 2);
const MicUser teams = app("com.microsoft.teams2", 3);

// A poll the audio server left unanswered, in a script.
const std::vector<MicUser> unanswered{MicUser{-1, QStringLiteral("(unanswered)"), std::nullopt}};

// A detector fed from a script of polls, recording what it reports.
struct ScriptedDetector {
    std::vector<std::vector<MicUser>> script;
    size_t next = 0;
    QStringList events;
    CallDetector detector{2.0, 2, 15, {}, [this]() -> std::optional<std::vector<MicUser>> {
                              if (next >= script.size()) return std::vector<MicUser>{};
                              if (script[next] == unanswered) return ++next, std::nullopt;
                              return script[next++];
                          }};

    ScriptedDetector() {
        detector.onCallStart = [this](const MicUser& u) { events << QStringLiteral("start ") + u.identity(); };
        detector.onCallEnd = [this] { events << QStringLiteral("end"); };
        detector.onRearm = [this](const CallDetector::RearmEvent& e) {
            if (const auto* r = std::get_if<CallDetector::Rearmed>(&e))
                events << QStringLiteral("rearm ") + r->user.identity() + QStringLiteral(" after ") +
                              r->stoppedWith.join(QLatin1Char(','));
            if (const auto* i = std::get_if<CallDetector::Ignored>(&e))
                events << QStringLiteral("ignored ") + i->joined.join(QLatin1Char(',')) + QStringLiteral(" of ") +
                              i->stoppedWith.join(QLatin1Char(','));
        };
    }
    void polls(const std::vector<std::vector<MicUser>>& more) {
        for (const auto& users : more) script.push_back(users);
        while (next < script.size()) detector.poll();
    }
    void idle(int count) { polls(std::vector<std::vector<MicUser>>(size_t(count))); }
};

TEST(CallDetectorPolls, StartsAfterTwoBusyPollsAndEndsAfterFifteenIdle) {
    struct Case {
        const char* name;
        std::vector<std::vector<MicUser>> polls;
        QStringList events;
    };
    const std::vector<Case> cases{
        {"two busy polls start a call with the best user", {{chrome, zoom}, {chrome, zoom}}, {"start us.zoom.xos"}},
        {"an idle poll between busy ones resets the streak", {{zoom}, {}, {zoom}}, {}},
        {"a busy poll during a call starts nothing more", {{zoom}, {zoom}, {zoom}, {teams}, {teams}},
         {"start us.zoom.xos"}},
    };
    for (const Case& c : cases) {
        ScriptedDetector d;
        d.polls(c.polls);
        EXPECT_EQ(d.events, c.events) << c.name;
    }

    ScriptedDetector d;
    d.polls({{zoom}, {zoom}});
    d.idle(14);
    d.polls({{zoom}});  // the idle count starts again
    d.idle(14);
    EXPECT_TRUE(d.detector.callActive());
    d.idle(1);
    EXPECT_EQ(d.events, (QStringList{"start us.zoom.xos", "end"}));
    EXPECT_FALSE(d.detector.currentUser());
}

TEST(CallDetectorPolls, AnUnansweredPollIsUnknownNotIdle) {
    const std::vector<std::vector<MicUser>> twenty(20, unanswered);
    struct Case {
        const char* name;
        std::vector<std::vector<MicUser>> polls;
        QStringList events;
        bool active;
    };
    auto with = [](std::vector<std::vector<MicUser>> head, const std::vector<std::vector<MicUser>>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<Case> cases{
        {"twenty unanswered polls do not end a call", with({{zoom}, {zoom}}, twenty), {"start us.zoom.xos"}, true},
        {"nor do they start one", twenty, {}, false},
        {"an unanswered poll does not break a busy streak", {{zoom}, unanswered, {zoom}}, {"start us.zoom.xos"}, true},
        {"nor an idle one", with(with({{zoom}, {zoom}}, std::vector<std::vector<MicUser>>(14)),
                                 with({unanswered}, std::vector<std::vector<MicUser>>(1))),
         {"start us.zoom.xos", "end"}, false},
    };
    for (const Case& c : cases) {
        ScriptedDetector d;
        d.polls(c.polls);
        EXPECT_EQ(d.events, c.events) << c.name;
        EXPECT_EQ(d.detector.callActive(), c.active) << c.name;
    }
    ScriptedDetector d;
    d.polls({{zoom}, unanswered, unanswered});
    EXPECT_EQ(d.detector.unansweredStreak(), 2);
    EXPECT_EQ(d.detector.lastUsers(), std::vector<MicUser>{zoom}) << "an unanswered poll changes no user list";
}

TEST(CallDetectorPolls, TimerPollsAskOnAWorkerOneAtATime) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<int> asked{0}, running{0}, most{0};
    std::atomic<bool> askedOnMain{false};
    QThread* const main = QThread::currentThread();
    CallDetector detector(0.01, 2, 15, {}, [&]() -> std::optional<std::vector<MicUser>> {
        if (QThread::currentThread() == main) askedOnMain = true;
        const int now = ++running;
        most = std::max(most.load(), now);
        ++asked;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
        --running;
        return std::vector<MicUser>{zoom};
    });
    QStringList seenOn;
    detector.onCallStart = [&](const MicUser&) { seenOn << (QThread::currentThread() == main ? "main" : "worker"); };
    detector.start();
    // The first question hangs; the main thread keeps turning and asks no more.
    int ticks = 0;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start();
    ASSERT_TRUE(CallRoad::spinUntil([&] { return asked >= 1 && ticks >= 50; }));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(detector.pollInFlight());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.callActive(); }));
    detector.stop();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(askedOnMain.load());
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(seenOn, QStringList{"main"});
}

TEST(CallDetectorPolls, UsersChangedReportsEveryChangeOfTheListIncludingOrder) {
    ScriptedDetector d;
    std::vector<std::vector<MicUser>> seen;
    d.detector.onUsersChanged = [&](const std::vector<MicUser>& users) { seen.push_back(users); };
    d.polls({{zoom, chrome}, {zoom, chrome}, {chrome, zoom}, {}});
    EXPECT_EQ(seen, (std::vector<std::vector<MicUser>>{{zoom, chrome}, {chrome, zoom}, {}}));
}

TEST(CallDetectorPolls, RearmAndIgnoredJoinAfterTheOwnerStopped) {
    struct Case {
        const char* name;
        std::vector<std::vector<MicUser>> afterStop;
        QStringList events;
    };
    const std::vector<Case> cases{
        {"a stopped app leaving and coming back is an ignored join", {{}, {zoom}, {zoom}},
         {"ignored us.zoom.xos of us.zoom.xos"}},
        {"a new app busy in two polls re-arms once", {{zoom, teams}, {zoom, teams}, {zoom, teams}, {zoom, teams}},
         {"rearm com.microsoft.teams2 after us.zoom.xos"}},
        {"a poll with only stopped users between resets the count", {{zoom, teams}, {zoom}, {zoom, teams}},
         {}},
        {"a new and a stopped app joining together is no ignored join", {{}, {zoom, teams}, {zoom, teams}},
         {"rearm com.microsoft.teams2 after us.zoom.xos"}},
    };
    for (const Case& c : cases) {
        ScriptedDetector d;
        d.polls({{zoom}, {zoom}});
        d.detector.userStopped();
        d.polls(c.afterStop);
        QStringList expected{"start us.zoom.xos"};
        expected << c.events;
        EXPECT_EQ(d.events, expected) << c.name;
    }

    // Without a call, stopping remembers nothing.
    ScriptedDetector quiet;
    quiet.detector.userStopped();
    EXPECT_FALSE(quiet.detector.stoppedWith());
    // The end of a call forgets the stop; the next call starts as usual.
    ScriptedDetector ended;
    ended.polls({{zoom}, {zoom}});
    ended.detector.userStopped();
    ended.idle(15);
    EXPECT_FALSE(ended.detector.stoppedWith());
    ended.polls({{zoom}, {zoom}});
    EXPECT_EQ(ended.events, (QStringList{"start us.zoom.xos", "end", "start us.zoom.xos"}));
}

TEST(ProcessAudioJudgement, LeavesOutWhatIsNoCallingMicrophoneUser) {
    const ProcessAudio::Exclusions exclusions = CallDetector::defaultExclusions();
    auto stream = [](int32_t pid, const char* id) {
        AudioRecordingStream s;
        s.pid = pid;
        s.applicationId = QString::fromLatin1(id);
        s.sourceName = QStringLiteral("alsa_input.usb");
        return s;
    };
    std::vector<AudioRecordingStream> streams;
    streams.push_back(stream(10, "us.zoom.Zoom"));
    streams.push_back(stream(10, "us.zoom.Zoom"));  // a second stream of the same process
    streams.push_back(stream(11, "com.apple.siri.x"));
    streams.push_back(stream(12, "COM.APPLE.SIRI.x"));  // prefixes are case-sensitive
    streams.push_back(stream(13, "com.obsproject.Studio"));
    auto monitor = stream(14, "org.signal.Signal");
    monitor.sourceIsMonitor = true;
    streams.push_back(monitor);
    auto corked = stream(15, "org.signal.Signal");
    corked.corked = true;
    streams.push_back(corked);
    auto meter = stream(16, "");
    meter.resampleMethod = QStringLiteral("peaks");
    streams.push_back(meter);
    streams.push_back(stream(99, "com.example.Own"));  // this process
    auto noPid = stream(0, "com.example.NoPid");
    noPid.pid.reset();
    streams.push_back(noPid);
    streams.push_back(stream(20, ""));  // judged by path and command line
    streams.push_back(stream(21, ""));
    streams.push_back(stream(22, ""));
    streams.push_back(stream(23, ""));
    auto flatpak = stream(24, "");
    flatpak.portalAppId = QStringLiteral("com.slack.Slack");
    streams.push_back(flatpak);
    // Neither readable: an ended process is left out, a live one (of another
    // namespace) goes by the binary name its client reports.
    auto ended = stream(25, "");
    ended.processBinary = QStringLiteral("zoom");
    streams.push_back(ended);
    auto foreign = stream(26, "");
    foreign.processBinary = QStringLiteral("zoom");
    streams.push_back(foreign);

    const ProcessAudio::ProcessLookups lookups{
        99,
        [](int32_t pid) -> std::optional<QString> {
            switch (pid) {
            case 20: return QStringLiteral("/opt/zoom/zoom");
            case 21: return QStringLiteral("/home/me/Quillory/build/quillory");
            case 22: return QStringLiteral("/usr/bin/obs");
            default: return std::nullopt;
            }
        },
        [](int32_t pid) -> std::optional<QString> {
            if (pid == 23) return QStringLiteral("python3\0/opt/QUILLORY-helper.py");
            return std::nullopt;
        },
        [](int32_t pid) { return pid == 25; }};
    const auto users = ProcessAudio::micUsers(streams, exclusions, lookups);
    const std::vector<MicUser> expected{
        MicUser{10, QStringLiteral("us.zoom.Zoom"), std::nullopt},
        MicUser{12, QStringLiteral("COM.APPLE.SIRI.x"), std::nullopt},
        MicUser{20, std::nullopt, QStringLiteral("/opt/zoom/zoom")},
        MicUser{24, QStringLiteral("com.slack.Slack"), std::nullopt},
        MicUser{26, std::nullopt, QStringLiteral("zoom")},
    };
    EXPECT_EQ(users, expected);
    EXPECT_EQ(MicUser{}.identity(), QStringLiteral("?"));
    EXPECT_EQ((MicUser{1, QString(), QStringLiteral("/bin/x")}.identity()), QString());
}

TEST(CallDetectorOnPulse, AFakeCallingApplicationIsDetectedStoppedAndRearmed) {
    PrivatePulseServer pulse;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    QTemporaryDir dir;

    CallDetector detector(0.1, 2, 15, CallDetector::defaultExclusions());
    std::vector<MicUser> starts;
    int ends = 0;
    std::vector<CallDetector::RearmEvent> rearms;
    detector.onCallStart = [&](const MicUser& u) { starts.push_back(u); };
    detector.onCallEnd = [&] { ++ends; };
    detector.onRearm = [&](const CallDetector::RearmEvent& e) { rearms.push_back(e); };
    detector.start();

    auto zoomApp = CallRoad::fakeCaller(pulse, QStringLiteral("us.zoom.Zoom"), dir.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return !starts.empty(); }));
    EXPECT_EQ(starts[0].bundleID, QStringLiteral("us.zoom.Zoom"));
    EXPECT_EQ(starts[0].pid, int32_t(zoomApp->processId()));
    EXPECT_EQ(CallerApps::label(starts[0]), QStringLiteral("Call Zoom"));

    // The owner stops the recording; the same application reopens its stream.
    detector.userStopped();
    CallRoad::stop(zoomApp);
    // A poll sees it gone first (a reopening between two polls is no join at all).
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.lastUsers().empty(); }));
    zoomApp = CallRoad::fakeCaller(pulse, QStringLiteral("us.zoom.Zoom"), dir.filePath(QStringLiteral("b.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return !rearms.empty(); }));
    ASSERT_TRUE(std::holds_alternative<CallDetector::Ignored>(rearms[0]));
    EXPECT_EQ(std::get<CallDetector::Ignored>(rearms[0]).joined, QStringList{QStringLiteral("us.zoom.Zoom")});

    // A new application joins the call.
    auto signalApp = CallRoad::fakeCaller(pulse, QStringLiteral("org.signal.Signal"), dir.filePath(QStringLiteral("c.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return rearms.size() >= 2; }));
    ASSERT_TRUE(std::holds_alternative<CallDetector::Rearmed>(rearms[1]));
    const auto& rearmed = std::get<CallDetector::Rearmed>(rearms[1]);
    EXPECT_EQ(rearmed.user.bundleID, QStringLiteral("org.signal.Signal"));
    EXPECT_EQ(rearmed.stoppedWith, QStringList{QStringLiteral("us.zoom.Zoom")});

    CallRoad::stop(zoomApp);
    CallRoad::stop(signalApp);
    ASSERT_TRUE(CallRoad::spinUntil([&] { return ends == 1; }));
    EXPECT_FALSE(detector.callActive());
    EXPECT_EQ(starts.size(), 1u);
    detector.stop();
}

// What the connection already knows answers at once, unless a user can only be
// judged by reading its process; then the worker's question answers.
TEST(CallDetectorOnPulse, KnownUsersAreThoseWithoutAProcessToRead) {
    PrivatePulseServer pulse;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    QTemporaryDir dir;
    const ProcessAudio::Exclusions exclusions = CallDetector::defaultExclusions();
    const auto known = [&] { return ProcessAudio::knownProcessesUsingMic(exclusions); };
    ASSERT_TRUE(CallRoad::spinUntil([&] { return known() && known()->empty(); }));

    auto zoomApp = CallRoad::fakeCaller(pulse, QStringLiteral("us.zoom.Zoom"), dir.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return known() && known()->size() == 1; }));
    EXPECT_EQ(known()->front().bundleID, QStringLiteral("us.zoom.Zoom"));

    // A client without an application id is judged by its path and command line.
    auto bare = CallRoad::fakeCaller(pulse, QString(), dir.filePath(QStringLiteral("b.wav")));
    std::optional<std::vector<MicUser>> answered;
    ASSERT_TRUE(CallRoad::spinUntil([&] {
        answered = ProcessAudio::answeredProcessesUsingMic(exclusions);
        return answered && answered->size() == 2;
    }));
    EXPECT_FALSE(known());
    EXPECT_EQ(answered->back().pid, int32_t(bare->processId()));
    CallRoad::stop(bare);
    EXPECT_TRUE(CallRoad::spinUntil([&] { return known() && known()->size() == 1; }));
    CallRoad::stop(zoomApp);
    EXPECT_TRUE(CallRoad::spinUntil([&] { return known() && known()->empty(); }));
}

// With nothing that could be a call the timer rests (the private server's own
// module streams record all along, and count for nothing); the server's word
// of a new stream wakes it with a poll at once, and a call keeps it going
// until the call has ended, however quiet the streams.
class CallDetectorResting : public CallRoad::PulseSuite {};

TEST_F(CallDetectorResting, RestsWhileNothingRecordsAndWakesForANewStream) {
    CallDetector detector(0.1, 2, 15, CallDetector::defaultExclusions());
    QStringList calls;
    detector.onCallStart = [&](const MicUser& u) { calls << u.identity(); };
    detector.onCallEnd = [&] { calls << QStringLiteral("end"); };
    // Whether the timer ever rested during a call.
    bool restedInCall = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] { restedInCall = restedInCall || (detector.callActive() && !detector.isPolling()); });
    watch.start();
    // What the detector and the server's list say, for a failure's message.
    const auto state = [&] {
        QStringList users;
        for (const MicUser& user : detector.lastUsers()) users << user.identity();
        const auto known = ProcessAudio::knownProcessesUsingMic(CallDetector::defaultExclusions());
        return QStringLiteral("polling %1, call %2, last users [%3], known %4, calls [%5]")
            .arg(detector.isPolling())
            .arg(detector.callActive())
            .arg(users.join(QLatin1Char(',')))
            .arg(known ? QString::number(known->size()) : QStringLiteral("unknown"))
            .arg(calls.join(QLatin1Char(',')))
            .toStdString();
    };
    detector.start();
    ASSERT_TRUE(CallRoad::spinUntil([&] { return !detector.isPolling(); })) << "the timer polls on with nothing recording: " << state();

    // Only the wake can see the caller: the timer is stopped.
    const QString folder = home.path();
    auto zoomApp = CallRoad::fakeCaller(*pulse, QStringLiteral("us.zoom.Zoom"), folder + QStringLiteral("/a.wav"));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.callActive(); })) << state();
    EXPECT_TRUE(detector.isPolling());
    CallRoad::stop(zoomApp);
    ASSERT_TRUE(CallRoad::spinUntil([&] { return !detector.callActive(); })) << "the call never ended: " << state();
    EXPECT_EQ(calls, (QStringList{"us.zoom.Zoom", "end"}));
    EXPECT_FALSE(restedInCall);
    ASSERT_TRUE(CallRoad::spinUntil([&] { return !detector.isPolling(); })) << state();

    // A stream whose user is judged by reading its process (here one of this
    // program's own helpers, by its command line) may change unannounced: it
    // wakes the timer, which then does not rest while the stream lasts.
    auto helper = CallRoad::fakeCaller(*pulse, QString(), folder + QStringLiteral("/quillory-helper.wav"));
    // Once the server lists the helper's stream (a user only its process can
    // tell), the detector polls, and goes on polling.
    const auto listed = [] { return !ProcessAudio::knownProcessesUsingMic(CallDetector::defaultExclusions()); };
    ASSERT_TRUE(CallRoad::spinUntil(listed)) << "the helper's stream never appeared: " << state();
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.isPolling(); })) << state();
    bool rested = false;
    CallRoad::spinUntil([&] {
        rested = rested || !detector.isPolling();
        return false;
    }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(rested) << state();
    EXPECT_TRUE(detector.lastUsers().empty()) << state();
    CallRoad::stop(helper);
    EXPECT_TRUE(CallRoad::spinUntil([&] { return !detector.isPolling(); })) << state();
    EXPECT_EQ(calls.size(), 2);
    detector.stop();
    QThreadPool::globalInstance()->waitForDone();
}

// A server that stops answering (stopped with SIGSTOP) holds up neither the
// main thread nor the call: polls keep reading what the server last told, so
// with one idle poll enough to end a call, the hang ends nothing.
TEST(CallDetectorOnPulse, AHungServerEndsNoCall) {
    PrivatePulseServer pulse;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    QTemporaryDir dir;

    std::atomic<int> polls{0};
    CallDetector detector(0.1, 2, 1, CallDetector::defaultExclusions(), [&polls] {
        ++polls;
        return ProcessAudio::answeredProcessesUsingMic(CallDetector::defaultExclusions());
    });
    int ends = 0;
    detector.onCallEnd = [&] { ++ends; };
    detector.start();
    auto zoomApp = CallRoad::fakeCaller(pulse, QStringLiteral("us.zoom.Zoom"), dir.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.callActive(); }));

    ASSERT_EQ(::kill(pid_t(pulse.pid()), SIGSTOP), 0);
    int ticks = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
    beat.start();
    const int before = polls;
    const bool polled = CallRoad::spinUntil([&] { return polls >= before + 5; }, std::chrono::seconds(60));
    const int ticksWhileHung = ticks;
    ::kill(pid_t(pulse.pid()), SIGCONT);
    ASSERT_TRUE(polled);
    EXPECT_TRUE(detector.callActive());
    EXPECT_EQ(ends, 0);
    EXPECT_GT(ticksWhileHung, 20) << "the main thread waited on the server";

    CallRoad::stop(zoomApp);
    ASSERT_TRUE(CallRoad::spinUntil([&] { return ends == 1; }, std::chrono::seconds(60)));
    detector.stop();
    QThreadPool::globalInstance()->waitForDone();
}

// A recorder that ended while the server hangs stays in the server's list, and
// is still no user: nothing of a call is left of it.
class ProcessAudioOnPulse : public CallRoad::PulseSuite {};

TEST_F(ProcessAudioOnPulse, AnEndedRecorderIsNoUserWhileAHungServerStillListsIt) {
    const ProcessAudio::Exclusions exclusions = CallDetector::defaultExclusions();
    auto recorder = CallRoad::fakeCaller(*pulse, QString(), home.path() + QStringLiteral("/a.wav"));
    std::optional<std::vector<MicUser>> users;
    ASSERT_TRUE(CallRoad::spinUntil([&] {
        users = ProcessAudio::answeredProcessesUsingMic(exclusions);
        return users && users->size() == 1;
    }));
    EXPECT_EQ(users->front().pid, int32_t(recorder->processId()));

    ASSERT_EQ(::kill(pid_t(pulse->pid()), SIGSTOP), 0);
    recorder->kill();
    recorder->waitForFinished(5000);
    const bool listed = !ProcessAudio::knownProcessesUsingMic(exclusions);
    users = ProcessAudio::answeredProcessesUsingMic(exclusions);
    ::kill(pid_t(pulse->pid()), SIGCONT);
    EXPECT_TRUE(listed) << "the hung server's list lost the stream";
    ASSERT_TRUE(users);
    EXPECT_TRUE(users->empty()) << users->front().execPath.value_or(QString()).toStdString();
}

// With no audio server to ask, a poll goes unanswered and the timer rests
// instead of asking again every interval; the server's first list after the
// connection wakes it, and a caller on that server starts a call.
TEST(CallDetectorOnPulse, RestsWithoutAServerAndWakesWhenOneComes) {
    PrivatePulseServer pulse;  // its address, no daemon yet
    QTemporaryDir dir;
    CallDetector detector(0.1, 2, 15, CallDetector::defaultExclusions());
    detector.start();
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.unansweredStreak() >= 1 && !detector.isPolling(); }))
        << "polling " << detector.isPolling() << ", unanswered " << detector.unansweredStreak();
    const int streak = detector.unansweredStreak();
    CallRoad::spinUntil([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_EQ(detector.unansweredStreak(), streak) << "it went on asking";
    EXPECT_FALSE(detector.isPolling());

    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.unansweredStreak() == 0; })) << "no poll after the connection";
    auto zoomApp = CallRoad::fakeCaller(pulse, QStringLiteral("us.zoom.Zoom"), dir.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.callActive(); }));
    EXPECT_EQ(detector.currentUser()->bundleID, QStringLiteral("us.zoom.Zoom"));
    CallRoad::stop(zoomApp);
    detector.stop();
    QThreadPool::globalInstance()->waitForDone();
}

// While the server is gone its polls are unanswered, which ends no call; the
// server coming back without the caller ends it, and the next caller on the
// new server starts a call again.
TEST(CallDetectorOnPulse, DetectionSurvivesARestartOfTheServer) {
    PrivatePulseServer pulse;
    QString error;
    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    QTemporaryDir dir;

    CallDetector detector(0.1, 2, 1, CallDetector::defaultExclusions());
    std::vector<MicUser> starts;
    int ends = 0;
    detector.onCallStart = [&](const MicUser& u) { starts.push_back(u); };
    detector.onCallEnd = [&] { ++ends; };
    detector.start();
    auto zoomApp = CallRoad::fakeCaller(pulse, QStringLiteral("us.zoom.Zoom"), dir.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.callActive(); }));

    pulse.crash();
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.unansweredStreak() >= 2; }));
    EXPECT_TRUE(detector.callActive());
    EXPECT_EQ(ends, 0);
    CallRoad::stop(zoomApp);

    ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
    ASSERT_TRUE(CallRoad::spinUntil([&] { return ends == 1; }, std::chrono::seconds(60)));
    EXPECT_FALSE(detector.callActive());

    auto signalApp = CallRoad::fakeCaller(pulse, QStringLiteral("org.signal.Signal"), dir.filePath(QStringLiteral("b.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return starts.size() == 2; }));
    EXPECT_EQ(starts[1].bundleID, QStringLiteral("org.signal.Signal"));
    EXPECT_EQ(starts[1].pid, int32_t(signalApp->processId()));
    CallRoad::stop(signalApp);
    ASSERT_TRUE(CallRoad::spinUntil([&] { return ends == 2; }));
    detector.stop();
    QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
