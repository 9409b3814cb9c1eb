#include "AudioFixtures.h"
#include "DictationMicSelector.h"
#include "PrivatePulseServer.h"
#include "PulseAudioServer.h"
#include "PulseSocketWatch.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Collects what the connection tells its listeners.
class EventLog {
public:
    explicit EventLog(AudioServer& server) : m_server(server) {
        m_token = server.subscribe([this](const AudioServerEvent& event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
            m_wake.notify_all();
        });
    }
    ~EventLog() { m_server.unsubscribe(m_token); }
    bool waitFor(AudioServerEvent::Kind kind, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::unique_lock lock(m_mutex);
        return m_wake.wait_for(lock, timeout, [&] {
            for (const auto& e : m_events)
                if (e.kind == kind) return true;
            return false;
        });
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    AudioServer& m_server;
    uint64_t m_token = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<AudioServerEvent> m_events;
};

class PulseAudioServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pulse = new PrivatePulseServer;
        QString error;
        ASSERT_TRUE(pulse->start(&error)) << error.toStdString();
        ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    }
    static void TearDownTestSuite() {
        delete pulse;
        pulse = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(pulse && pulse->isRunning());
        ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    }
    static PrivatePulseServer* pulse;

public:
    static QString serverString() { return pulse ? pulse->serverString() : QString(); }
};
PrivatePulseServer* PulseAudioServerTest::pulse = nullptr;

TEST_F(PulseAudioServerTest, ListsDevicesByTheirStableNames) {
    AudioServer& server = AudioServer::shared();
    const auto info = server.serverInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->defaultSinkName, QStringLiteral("speakers"));
    EXPECT_EQ(info->defaultSourceName, QStringLiteral("virtmic"));

    const auto mic = server.source(QStringLiteral("virtmic"));
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->description, QStringLiteral("VirtualMic"));
    EXPECT_EQ(mic->format, (AudioFormat{48000, 1, SampleType::Int16, true}));
    EXPECT_FALSE(mic->isMonitor);
    const auto speakers = server.sink(QStringLiteral("speakers"));
    ASSERT_TRUE(speakers);
    EXPECT_EQ(speakers->monitorSourceName, QStringLiteral("speakers.monitor"));
    EXPECT_EQ(speakers->format.channels, 2u);
    EXPECT_FALSE(server.source(QStringLiteral("no-such-source")));

    const auto devices = DictationMicSelector::installedDevices(server);
    const auto id = DictationMicSelector::defaultDeviceID(DictationMicSelector::DefaultDevice::Input, server);
    const auto device = DictationMicSelector::device(id, devices);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->uid, QStringLiteral("virtmic"));
    EXPECT_TRUE(device->hasInput);
}

TEST_F(PulseAudioServerTest, TellsListenersWhenTheDefaultSourceChanges) {
    EventLog events(AudioServer::shared());
    ASSERT_TRUE(pulse->pactl({QStringLiteral("set-default-source"), QStringLiteral("altmic")}));
    EXPECT_TRUE(events.waitFor(AudioServerEvent::Kind::ServerChanged));
    EXPECT_EQ(AudioServer::shared().serverInfo()->defaultSourceName, QStringLiteral("altmic"));
    ASSERT_TRUE(pulse->pactl({QStringLiteral("set-default-source"), QStringLiteral("virtmic")}));
}

TEST_F(PulseAudioServerTest, ReconnectsWhenTheServerComesBack) {
    AudioServer& server = AudioServer::shared();
    EventLog events(server);
    // A stream that plays when the server goes hears of it.
    std::mutex mutex;
    std::condition_variable wake;
    bool failed = false;
    PlayCallbacks callbacks;
    callbacks.pull = [](void* data, size_t bytes) {
        std::memset(data, 0, bytes);
        return bytes;
    };
    callbacks.failed = [&](const AudioServerError&) {
        std::lock_guard lock(mutex);
        failed = true;
        wake.notify_all();
    };
    AudioServerError error;
    const auto playing = server.play({AudioFormat{48000, 2, SampleType::Int16, true}}, std::move(callbacks), &error);
    ASSERT_TRUE(playing) << error.message.toStdString();
    pulse->crash();
    ASSERT_TRUE(events.waitFor(AudioServerEvent::Kind::Disconnected));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(wake.wait_for(lock, std::chrono::seconds(15), [&] { return failed; }));
    }
    EXPECT_FALSE(server.serverInfo());
    error = {};
    EXPECT_FALSE(server.record({QString(), AudioFormat{48000, 1, SampleType::Float32, true}}, {}, &error));
    EXPECT_NE(error.code, 0);
    error = {};
    EXPECT_FALSE(server.play({AudioFormat{48000, 2, SampleType::Int16, true}}, {}, &error));
    EXPECT_NE(error.code, 0);
    events.clear();
    QString startError;
    ASSERT_TRUE(pulse->start(&startError)) << startError.toStdString();
    ASSERT_TRUE(events.waitFor(AudioServerEvent::Kind::Connected));
    ASSERT_TRUE(server.serverInfo());
    EXPECT_EQ(server.serverInfo()->defaultSourceName, QStringLiteral("virtmic"));
}

// A playback stream asks its source for sound once the server wants it; one
// that found nothing plays once woken, what it plays reaches the default
// output, its clock runs only with what was played, and once stopped it asks its
// source no more and leaves the server.
TEST_F(PulseAudioServerTest, PlaysWhatItPullsOnceWokenUntilStopped) {
    QTemporaryDir dir;
    const QString recorded = dir.filePath(QStringLiteral("heard.wav"));
    QProcess parecord;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), pulse->serverString());
    parecord.setProcessEnvironment(env);
    parecord.start(QStringLiteral("parecord"), {QStringLiteral("--device=speakers.monitor"), QStringLiteral("--file-format=wav"),
                                               QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"),
                                               QStringLiteral("--latency-msec=20"), recorded});
    ASSERT_TRUE(parecord.waitForStarted());

    // A 440 Hz tone, stereo at 48 kHz, held back until `ready`.
    struct Source {
        std::atomic<bool> ready{false};
        std::atomic<int> emptyAsks{0};
        std::atomic<int> asks{0};
        int64_t frame = 0;  // on the server's thread only
    } source;
    PlayCallbacks callbacks;
    callbacks.pull = [&source](void* data, size_t bytes) -> size_t {
        ++source.asks;
        if (!source.ready) {
            ++source.emptyAsks;
            return 0;
        }
        auto* out = static_cast<int16_t*>(data);
        const size_t frames = bytes / 4;
        for (size_t i = 0; i < frames; ++i, ++source.frame)
            out[2 * i] = out[2 * i + 1] = int16_t(12000 * std::sin(2 * M_PI * 440 * double(source.frame) / 48000));
        return frames * 4;
    };
    AudioServerError error;
    PlayStreamOptions options{AudioFormat{48000, 2, SampleType::Int16, true}};
    options.bufferBytes = 48000 * 4 / 4;
    auto stream = AudioServer::shared().play(options, std::move(callbacks), &error);
    ASSERT_TRUE(stream) << error.message.toStdString();
    const auto waitUntil = [](auto done, int ms) {
        const QDeadlineTimer deadline(ms);
        while (!done() && !deadline.hasExpired()) QThread::msleep(10);
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return source.emptyAsks > 0; }, 10000)) << "the stream never asked for sound";
    EXPECT_EQ(stream->playedUSecs(), 0);
    source.ready = true;
    stream->wake();
    ASSERT_TRUE(waitUntil([&] { return stream->playedUSecs() > 1000000; }, 15000)) << "nothing was played after the wake";

    stream->stop();
    const int asked = source.asks;
    const auto ownStreams = [&] {
        QString out;
        pulse->pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &out);
        return out.count(QStringLiteral("application.process.id = \"%1\"").arg(::getpid()));
    };
    EXPECT_TRUE(waitUntil([&] { return ownStreams() == 0; }, 5000)) << "the stream outlived stop()";
    EXPECT_EQ(source.asks, asked);
    stream->stop();  // twice is harmless
    stream.reset();

    parecord.terminate();
    parecord.waitForFinished(5000);
    const AudioFixtures::Decoded heard = AudioFixtures::decode(recorded);
    EXPECT_GT(heard.rms(0), 0.05) << "nothing audible reached the speakers";
    EXPECT_GT(heard.zeroCrossings(0), 1.0 * 440 * 2 * 0.8);
}

// A recording client of the test's own: parecord with properties of its choosing.
std::unique_ptr<QProcess> recordingClient(const QString& device, const QString& props, const QString& out) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), PulseAudioServerTest::serverString());
    if (!props.isEmpty()) env.insert(QStringLiteral("PULSE_PROP"), props);
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral("parecord"), {QStringLiteral("--device=") + device, out});
    process->waitForStarted(5000);
    return process;
}

TEST_F(PulseAudioServerTest, ListsOtherClientsRecordingStreams) {
    QTemporaryDir dir;
    auto caller = recordingClient(QString::fromLatin1(PrivatePulseServer::virtualMic),
                                  QStringLiteral("application.id=us.zoom.Zoom"), dir.filePath(QStringLiteral("a.wav")));
    auto monitor = recordingClient(QStringLiteral("speakers.monitor"), QString(), dir.filePath(QStringLiteral("b.wav")));
    // The server's own module streams (the virtual microphones record their
    // feeds' monitors) have no client process; the two clients do.
    std::vector<AudioRecordingStream> clients;
    std::vector<AudioRecordingStream> modules;
    const QDeadlineTimer deadline(std::chrono::seconds(15));
    while (!deadline.hasExpired()) {
        clients.clear();
        modules.clear();
        for (const auto& stream : AudioServer::shared().recordingStreams()) (stream.pid ? clients : modules).push_back(stream);
        if (clients.size() >= 2) break;
        QThread::msleep(20);
    }
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(modules.size(), 2u);
    for (const auto& module : modules) EXPECT_TRUE(module.sourceIsMonitor);
    const auto& mic = clients[0].applicationId.isEmpty() ? clients[1] : clients[0];
    const auto& mon = clients[0].applicationId.isEmpty() ? clients[0] : clients[1];
    EXPECT_EQ(mic.applicationId, QStringLiteral("us.zoom.Zoom"));
    EXPECT_EQ(mic.pid, int32_t(caller->processId()));
    EXPECT_EQ(mic.sourceName, QString::fromLatin1(PrivatePulseServer::virtualMic));
    EXPECT_FALSE(mic.sourceIsMonitor);
    EXPECT_FALSE(mic.corked);
    EXPECT_FALSE(mic.processBinary.isEmpty());  // "pacat", of which parecord is another name
    EXPECT_EQ(mon.sourceName, QStringLiteral("speakers.monitor"));
    EXPECT_TRUE(mon.sourceIsMonitor);
    EXPECT_EQ(mon.pid, int32_t(monitor->processId()));
    for (auto* process : {caller.get(), monitor.get()}) {
        process->terminate();
        process->waitForFinished(5000);
    }
}

// Whether `id` records in the answered list; false for no answer.
bool records(const std::optional<std::vector<AudioRecordingStream>>& streams, const QString& id) {
    if (!streams) return false;
    for (const auto& stream : *streams)
        if (stream.applicationId == id) return true;
    return false;
}

template <typename F> bool waitUntil(F condition) {
    const QDeadlineTimer deadline(std::chrono::seconds(15));
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

// The list of recording streams is kept by the server's events, not asked
// for each time: a server that stops answering (SIGSTOP) still gives the list
// it last told, clients coming and going show, and after a restart the list
// is the new server's, with no answer in between.
TEST_F(PulseAudioServerTest, KeepsTheRecordingStreamsCurrentFromTheServersEvents) {
    AudioServer& server = AudioServer::shared();
    QTemporaryDir dir;
    const QString mic = QString::fromLatin1(PrivatePulseServer::virtualMic);
    const QString first = QStringLiteral("org.example.First");
    const QString second = QStringLiteral("org.example.Second");
    auto caller = recordingClient(mic, QStringLiteral("application.id=") + first, dir.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(waitUntil([&] { return records(server.answeredRecordingStreams(), first); }));

    ASSERT_EQ(::kill(pid_t(pulse->pid()), SIGSTOP), 0);
    const auto whileHung = server.answeredRecordingStreams();
    ::kill(pid_t(pulse->pid()), SIGCONT);
    EXPECT_TRUE(records(whileHung, first)) << "a question to a stopped server goes unanswered";
    ASSERT_TRUE(whileHung);
    for (const auto& stream : *whileHung) {
        if (stream.applicationId == first) {
            EXPECT_EQ(stream.sourceName, mic);
        }
    }

    caller->terminate();
    caller->waitForFinished(5000);
    ASSERT_TRUE(waitUntil([&] {
        const auto streams = server.answeredRecordingStreams();
        return streams && !records(streams, first);
    }));

    EventLog events(server);
    pulse->crash();
    ASSERT_TRUE(events.waitFor(AudioServerEvent::Kind::Disconnected));
    EXPECT_FALSE(server.answeredRecordingStreams());
    events.clear();
    QString startError;
    ASSERT_TRUE(pulse->start(&startError)) << startError.toStdString();
    ASSERT_TRUE(events.waitFor(AudioServerEvent::Kind::Connected));
    auto next = recordingClient(mic, QStringLiteral("application.id=") + second, dir.filePath(QStringLiteral("b.wav")));
    ASSERT_TRUE(waitUntil([&] { return records(server.answeredRecordingStreams(), second); }));
    ASSERT_EQ(::kill(pid_t(pulse->pid()), SIGSTOP), 0);
    const auto afterRestart = server.answeredRecordingStreams();
    ::kill(pid_t(pulse->pid()), SIGCONT);
    EXPECT_TRUE(records(afterRestart, second));
    EXPECT_FALSE(records(afterRestart, first));
    next->terminate();
    next->waitForFinished(5000);
    EXPECT_TRUE(waitUntil([&] {
        const auto streams = server.answeredRecordingStreams();
        return streams && !records(streams, second);
    }));
}

// Listeners hear of a recording stream that comes or goes, and the list the
// connection knows has the change by then.
TEST_F(PulseAudioServerTest, TellsListenersOfRecordingStreamsOnceItKnowsThem) {
    AudioServer& server = AudioServer::shared();
    const QString id = QStringLiteral("org.example.Told");
    std::mutex mutex;
    std::vector<bool> seen;  // whether the known list held the stream, at each word
    const uint64_t token = server.subscribe([&](const AudioServerEvent& event) {
        if (event.kind != AudioServerEvent::Kind::RecordingStreamsChanged) return;
        const bool has = records(server.knownRecordingStreams(), id);
        std::lock_guard lock(mutex);
        seen.push_back(has);
    });
    const auto told = [&](bool has) {
        return waitUntil([&] {
            std::lock_guard lock(mutex);
            return !seen.empty() && seen.back() == has;
        });
    };
    QTemporaryDir dir;
    auto client = recordingClient(QString::fromLatin1(PrivatePulseServer::virtualMic),
                                  QStringLiteral("application.id=") + id, dir.filePath(QStringLiteral("a.wav")));
    EXPECT_TRUE(told(true));
    client->terminate();
    client->waitForFinished(5000);
    EXPECT_TRUE(told(false));
    server.unsubscribe(token);
}

TEST(PulseAudioServerBackoff, GrowsAndCaps) {
    const std::pair<int, int> cases[] = {{0, 250},   {1, 500},     {3, 2000},    {4, 4000},   {6, 16000},
                                         {7, 32000}, {8, 60000},   {40, 60000},  {-1, 250}};
    for (const auto& [failures, ms] : cases) EXPECT_EQ(PulseAudioServer::backoff(failures).count(), ms) << failures;
}

// With no server to reach, attempts come further and further apart (each one
// sets a client up anew); a socket appearing where the server listens brings
// the next one forward at once.
TEST(PulseAudioServerReconnect, BacksOffWhileNoServerListensAndTriesAtOnceWhenOneAppears) {
    PrivatePulseServer absent;  // its address, no daemon
    const QString socketPath = absent.runtimeDir() + QStringLiteral("/native");
    PulseAudioServer connection;
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> attempts;
    const auto waitForAttempt = [&](std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (connection.attempts() > int(attempts.size())) {
                attempts.push_back(Clock::now());
                return true;
            }
            QThread::msleep(2);
        }
        return false;
    };
    // The first attempt is the constructor's.
    while (int(attempts.size()) < 6) ASSERT_TRUE(waitForAttempt(std::chrono::seconds(30))) << attempts.size();
    EXPECT_FALSE(connection.isConnected());
    // 0.25 + 0.5 + 1 + 2 + 4 s between the six, a little less as seen from here.
    using std::chrono::milliseconds;
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(attempts[5] - attempts[0]).count(), 7750 - 300);
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(attempts[5] - attempts[4]).count(), 4000 - 300);

    // The next attempt is due 8 s after the last one; a listener appearing
    // once that one has failed is tried long before.
    QThread::msleep(500);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const auto appeared = Clock::now();
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_TRUE(waitForAttempt(std::chrono::seconds(2)))
        << "no attempt within 2 s of the socket appearing, "
        << std::chrono::duration_cast<milliseconds>(appeared - attempts.back()).count() << " ms after the last";
    ::close(listener);
}

// The sockets a client would try, from PULSE_SERVER, PULSE_RUNTIME_PATH and
// XDG_RUNTIME_DIR.
TEST(PulseSocketWatchPaths, FollowTheClientsOrder) {
    struct Case {
        const char* server;
        const char* runtimePath;
        const char* runtimeDir;
        QStringList sockets;
    };
    const Case cases[] = {
        {"", "", "/run/user/1000", {"/run/user/1000/pulse/native"}},
        {"", "/tmp/pr", "/run/user/1000", {"/tmp/pr/native"}},
        {"unix:/tmp/a/native", "/tmp/pr", "/run/user/1000", {"/tmp/a/native"}},
        {"/tmp/b/native", "", "", {"/tmp/b/native"}},
        {"{abc}unix:/tmp/c/native tcp:host:4713 /tmp/d//native", "", "", {"/tmp/c/native", "/tmp/d/native"}},
        {"tcp:127.0.0.1:4713", "", "/run/user/1000", {}},
        {"", "", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PulseSocketWatch::socketPaths(QString::fromUtf8(c.server), QString::fromUtf8(c.runtimePath),
                                                QString::fromUtf8(c.runtimeDir)),
                  c.sockets)
            << c.server << " | " << c.runtimePath << " | " << c.runtimeDir;
}

}  // namespace
