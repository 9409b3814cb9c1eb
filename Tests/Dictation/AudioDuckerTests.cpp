#include "AudioDucker.h"
#include "DictationMicSelector.h"
#include "AtomicFile.h"
#include "AudioFixtures.h"
#include "PrivatePulseServer.h"
#include "PulseAudioServer.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// Streams in memory; records every volume set.
class FakeVolumes final : public VolumeBackend {
public:
    std::vector<Stream> list;
    std::vector<std::pair<uint32_t, int>> sets;
    std::function<void(uint32_t)> added;
    std::map<uint32_t, Stream> kept;

    std::vector<Stream> streams() override { return list; }
    void setVolume(const Stream& stream, int percent) override {
        sets.emplace_back(stream.index, percent);
        for (Stream& s : list)
            if (s.index == stream.index) s.percent = percent;
    }
    void watchNewStreams(std::function<void(uint32_t)> callback) override { added = std::move(callback); }
    void stopWatching() override { added = nullptr; }
    void keepSaved(const std::map<uint32_t, Stream>& saved) override { kept = saved; }
    int volume(uint32_t index) const {
        for (const Stream& s : list)
            if (s.index == index) return s.percent;
        return -1;
    }
};

struct DuckerRig {
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    std::optional<AudioRoute> route = AudioRoute{};
    bool enabled = true;
    AudioDucker ducker{volumes, [this] { return route; }, [this] { return enabled; }};
};

TEST(AudioDucker, SessionsAndRules) {
    using DictationMicSelector::fourCC;
    struct Step {
        enum { Begin, End, RestoreNow, OwnerSets, NewStream } op;
        std::vector<int> expected;  // volumes of streams 1 and 2 after the step
        int sessions;
    };
    struct Case {
        const char* what;
        int first, second;
        std::optional<AudioRoute> route;
        bool enabled;
        std::vector<Step> steps;
    };
    const AudioRoute usb{fourCC('u', 's', 'b', ' ')};
    const AudioRoute bluetooth{fourCC('b', 'l', 'u', 'e')};
    const Case cases[] = {
        {"11 % down to 10 % and back; 10 % untouched", 11, 10, AudioRoute{}, true,
         {{Step::Begin, {10, 10}, 1}, {Step::End, {11, 10}, 0}}},
        {"overlapping dictations duck once, restore once", 80, 5, bluetooth, true,
         {{Step::Begin, {10, 5}, 1}, {Step::Begin, {10, 5}, 2}, {Step::End, {10, 5}, 1}, {Step::End, {80, 5}, 0}}},
        {"end without begin", 50, 50, AudioRoute{}, true, {{Step::End, {50, 50}, 0}, {Step::Begin, {10, 10}, 1}}},
        {"external wired microphone", 50, 50, usb, true, {{Step::Begin, {50, 50}, 1}, {Step::End, {50, 50}, 0}}},
        {"no route read: duck anyway", 50, 50, std::nullopt, true, {{Step::Begin, {10, 10}, 1}}},
        {"setting off", 50, 50, AudioRoute{}, false, {{Step::Begin, {50, 50}, 1}, {Step::End, {50, 50}, 0}}},
        {"restore now closes every session", 40, 60, AudioRoute{}, true,
         {{Step::Begin, {10, 10}, 1}, {Step::Begin, {10, 10}, 2}, {Step::RestoreNow, {40, 60}, 0},
          {Step::End, {40, 60}, 0}}},
        {"owner's change while ducked is overwritten", 40, 60, AudioRoute{}, true,
         {{Step::Begin, {10, 10}, 1}, {Step::OwnerSets, {70, 10}, 1}, {Step::End, {40, 60}, 0}}},
        {"a stream opened while ducked follows", 40, 60, AudioRoute{}, true,
         {{Step::Begin, {10, 10}, 1}, {Step::NewStream, {10, 10}, 1}, {Step::End, {40, 60}, 0}}},
    };
    for (const Case& c : cases) {
        DuckerRig rig;
        rig.route = c.route;
        rig.enabled = c.enabled;
        rig.volumes->list = {{1, 2, c.first}, {2, 2, c.second}};
        for (const Step& step : c.steps) {
            switch (step.op) {
            case Step::Begin: rig.ducker.begin(); break;
            case Step::End: rig.ducker.end(); break;
            case Step::RestoreNow: rig.ducker.restoreNow(); break;
            case Step::OwnerSets: rig.volumes->list[0].percent = 70; break;
            case Step::NewStream:
                rig.volumes->list.push_back({3, 1, 90});
                ASSERT_TRUE(rig.volumes->added) << c.what;
                rig.volumes->added(3);
                EXPECT_EQ(rig.volumes->volume(3), 10) << c.what;
                rig.volumes->list.pop_back();
                break;
            }
            EXPECT_EQ((std::vector<int>{rig.volumes->volume(1), rig.volumes->volume(2)}), step.expected) << c.what;
            EXPECT_EQ(rig.ducker.openSessions(), step.sessions) << c.what;
        }
        rig.ducker.restoreNow();
        EXPECT_TRUE(rig.volumes->kept.empty()) << c.what << ": nothing left for the guard after restoring";
    }
}

TEST(AudioDucker, SavesBeforeLowering) {
    DuckerRig rig;
    rig.volumes->list = {{4, 2, 64}, {5, 1, 8}};
    rig.ducker.begin();
    ASSERT_EQ(rig.volumes->kept.size(), 1u);
    EXPECT_EQ(rig.volumes->kept.at(4), (VolumeBackend::Stream{4, 2, 64}));
    const auto decoded = PulseVolumeBackend::decode(PulseVolumeBackend::encode(rig.volumes->kept) + "junk\n7 0 5\n");
    EXPECT_EQ(decoded, rig.volumes->kept);
}

TEST(AudioDucker, PreferenceEnabled) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    EXPECT_TRUE(AudioDucker::preferenceEnabled());
    defaults.set(s("duckAudioWhileRecording"), false);
    EXPECT_FALSE(AudioDucker::preferenceEnabled());
    defaults.set(s("duckAudioWhileRecording"), s("no"));
    EXPECT_TRUE(AudioDucker::preferenceEnabled());
}

// A sine playing on a private audio server, its stream's volume read back.
class DuckerOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        // The saved volumes of this test only, whatever else runs beside it.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QString error;
        ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
        server = std::make_unique<PulseAudioServer>();
        ASSERT_TRUE(server->waitUntilConnected(std::chrono::seconds(15)));
        sine = AudioFixtures::sine(dir.filePath(s("sine.wav")), 440, 0.2, 30, AudioFixtures::Format{48000, 2, {}});
    }
    std::unique_ptr<QProcess> playAt(int percent, const char* sink = PrivatePulseServer::speakers) {
        auto player = pulse.play(sine, s(sink));
        const auto index = waitForStream(player->processId());
        if (!index) return player;
        EXPECT_TRUE(server->setPlaybackVolume(*index, 2, percent));
        return player;
    }
    std::optional<uint32_t> waitForStream(qint64 pid) {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            for (const auto& s : server->playbackStreams())
                if (s.pid && *s.pid == pid) return s.index;
            QThread::msleep(20);
        }
        ADD_FAILURE() << "no playback stream of pid " << pid;
        return std::nullopt;
    }
    int volumeOf(qint64 pid) {
        for (const auto& s : server->playbackStreams())
            if (s.pid && *s.pid == pid) return s.volumePercent;
        return -1;
    }
    bool waitForVolume(qint64 pid, int percent, int ms) {
        QDeadlineTimer deadline(ms);
        do {
            if (volumeOf(pid) == percent) return true;
            QThread::msleep(20);
        } while (!deadline.hasExpired());
        return false;
    }

    void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }

    QTemporaryDir runtime;
    QTemporaryDir dir;
    PrivatePulseServer pulse;
    std::unique_ptr<PulseAudioServer> server;
    QString sine;
};

TEST_F(DuckerOnPulse, LowersOtherStreamsAndStreamsStartedWhileDucked) {
    auto loud = playAt(11);
    auto quiet = playAt(10);
    auto backend = std::make_shared<PulseVolumeBackend>(*server, s(QUILLORY_VOLUME_GUARD));
    AudioDucker ducker(backend, [] { return AudioRoute{}; }, [] { return true; });
    ducker.begin();
    EXPECT_EQ(volumeOf(loud->processId()), 10);
    EXPECT_EQ(volumeOf(quiet->processId()), 10);
    auto later = pulse.play(sine, s(PrivatePulseServer::speakers));
    ASSERT_TRUE(waitForStream(later->processId()));
    EXPECT_TRUE(waitForVolume(later->processId(), 10, 5000)) << "a stream opened while ducked is lowered";
    ducker.end();
    EXPECT_EQ(volumeOf(loud->processId()), 11);
    EXPECT_EQ(volumeOf(quiet->processId()), 10);
    EXPECT_EQ(volumeOf(later->processId()), 100);
    EXPECT_FALSE(QFile::exists(PulseVolumeBackend::savedFile()));
    for (auto* p : {loud.get(), quiet.get(), later.get()}) {
        p->kill();
        p->waitForFinished();
    }
}

TEST_F(DuckerOnPulse, AStreamFeedingTheRecordedSourceKeepsItsVolume) {
    // "virtmic" is "micfeed"'s monitor remapped, "altmic" the same over "altfeed".
    struct Case {
        const char* recorded;
        int micFeed, altFeed, speakers;
    };
    const Case cases[] = {
        {"", 50, 10, 10},  // the default input, "virtmic"
        {PrivatePulseServer::altMic, 10, 50, 10},
        {"micfeed.monitor", 50, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        auto mic = playAt(50, PrivatePulseServer::micFeed);
        auto alt = playAt(50, PrivatePulseServer::altFeed);
        auto music = playAt(50);
        AudioDucker ducker(std::make_shared<PulseVolumeBackend>(*server), [] { return AudioRoute{}; }, [] { return true; });
        ducker.begin(s(c.recorded));
        EXPECT_EQ(volumeOf(mic->processId()), c.micFeed);
        EXPECT_EQ(volumeOf(alt->processId()), c.altFeed);
        EXPECT_EQ(volumeOf(music->processId()), c.speakers);
        ducker.end();
        EXPECT_EQ(volumeOf(mic->processId()), 50);
        EXPECT_EQ(volumeOf(alt->processId()), 50);
        for (auto* p : {mic.get(), alt.get(), music.get()}) {
            p->kill();
            p->waitForFinished();
        }
    }
    // A voice that starts into the microphone while ducked is not lowered either.
    AudioDucker ducker(std::make_shared<PulseVolumeBackend>(*server), [] { return AudioRoute{}; }, [] { return true; });
    ducker.begin();
    auto voice = pulse.play(sine, s(PrivatePulseServer::micFeed));
    ASSERT_TRUE(waitForStream(voice->processId()));
    // Streams are looked at in the order they opened: once the music that
    // opened later is lowered, the voice has been looked at too.
    auto music = pulse.play(sine, s(PrivatePulseServer::speakers));
    ASSERT_TRUE(waitForStream(music->processId()));
    EXPECT_TRUE(waitForVolume(music->processId(), 10, 5000)) << "the music is lowered";
    EXPECT_EQ(volumeOf(voice->processId()), 100);
    ducker.end();
    for (auto* p : {voice.get(), music.get()}) {
        p->kill();
        p->waitForFinished();
    }
}

TEST_F(DuckerOnPulse, GuardRestoresWhenItsOwnerDies) {
    auto player = playAt(64);
    const auto index = waitForStream(player->processId());
    ASSERT_TRUE(index);
    // The guard as the ducker starts it; closing its input without "restored"
    // is what the kernel does when the ducking process is killed.
    QProcess guard;
    guard.start(s(QUILLORY_VOLUME_GUARD), {});
    ASSERT_TRUE(guard.waitForStarted());
    guard.write("clear\n" + PulseVolumeBackend::encode({{*index, {*index, 2, 64}}}));
    ASSERT_TRUE(guard.waitForBytesWritten());
    ASSERT_TRUE(server->setPlaybackVolume(*index, 2, 10));
    guard.closeWriteChannel();
    EXPECT_TRUE(waitForVolume(player->processId(), 64, 10000)) << volumeOf(player->processId());
    EXPECT_TRUE(guard.waitForFinished(5000));
    EXPECT_EQ(guard.exitCode(), 0) << guard.readAllStandardError().toStdString();

    // Told all is back, it leaves the volumes alone.
    QProcess quietGuard;
    quietGuard.start(s(QUILLORY_VOLUME_GUARD), {});
    ASSERT_TRUE(quietGuard.waitForStarted());
    quietGuard.write("clear\n" + PulseVolumeBackend::encode({{*index, {*index, 2, 30}}}) + "restored\n");
    quietGuard.closeWriteChannel();
    EXPECT_TRUE(quietGuard.waitForFinished(5000));
    EXPECT_EQ(volumeOf(player->processId()), 64);

    // What a killed run left in the saved file comes back at the next start.
    ASSERT_TRUE(server->setPlaybackVolume(*index, 2, 10));
    AtomicFile::write(PulseVolumeBackend::savedFile(), PulseVolumeBackend::encode({{*index, {*index, 2, 50}}}));
    PulseVolumeBackend::restoreLeftovers(*server);
    EXPECT_EQ(volumeOf(player->processId()), 50);
    EXPECT_FALSE(QFile::exists(PulseVolumeBackend::savedFile()));
    player->kill();
    player->waitForFinished();
}

}  // namespace
