#include "AudioFileDecoder.h"
#include "AudioPlayback.h"
#include "AudioFixtures.h"
#include "AudioPlayerBar.h"
#include "AudioPlayerModel.h"
#include "BannerArea.h"
#include "CaptureBanners.h"
#include "CaptureControlling.h"
#include "ManualClock.h"
#include "PrivatePulseServer.h"
#include "ReviewReportView.h"
#include "SettingsSandbox.h"
#include "ToolRun.h"
#include "WindowFakes.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using WindowLibrary::waitFor;

// The process keeps its one sound-server connection, so the playback tests
// share one server.
PrivatePulseServer& playbackServer() {
    static PrivatePulseServer server;
    static const bool started = server.start();
    (void)started;
    return server;
}

// One second at 660 Hz, then four at 330 Hz: the pitch tells where the sound began.
QString markedFile(const QTemporaryDir& dir) {
    const QString marked = dir.filePath("marked.m4a");
    ToolRun::fixture("ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "aevalsrc=exprs=0.5*sin(2*PI*if(lt(t\\,1)\\,660\\,330)*t):s=48000:d=5", "-ac", "1",
                                "file:" + marked},
                     {marked});
    return marked;
}

// The sound of channel 0 without its pauses (quiet stretches of more than
// 5 ms): an underrun on a busy machine adds silence, not a skip.
AudioFixtures::Decoded withoutPauses(const AudioFixtures::Decoded& sound) {
    AudioFixtures::Decoded kept;
    kept.sampleRate = sound.sampleRate;
    kept.channels = 1;
    const qsizetype longest = sound.sampleRate / 200;
    qsizetype quietFrom = 0;
    for (qsizetype i = 0; i <= sound.frames(); ++i) {
        const bool loud = i < sound.frames() && std::fabs(sound.samples[size_t(i * sound.channels)]) >= 0.1f;
        if (!loud && i < sound.frames()) continue;
        // A quiet run up to here: kept when short (a sine's own crossings).
        if (i - quietFrom <= longest && !kept.samples.empty())
            for (qsizetype q = quietFrom; q < i; ++q) kept.samples.push_back(sound.samples[size_t(q * sound.channels)]);
        if (i < sound.frames()) kept.samples.push_back(sound.samples[size_t(i * sound.channels)]);
        quietFrom = i + 1;
    }
    return kept;
}

// The frequency of channel 0 over `seconds` from `from` (both in seconds).
double pitchAt(const AudioFixtures::Decoded& sound, double from, double seconds) {
    AudioFixtures::Decoded part;
    part.sampleRate = sound.sampleRate;
    part.channels = sound.channels;
    const qsizetype first = std::min(sound.frames(), qsizetype(from * sound.sampleRate));
    const qsizetype end = std::min(sound.frames(), first + qsizetype(seconds * sound.sampleRate));
    part.samples.assign(sound.samples.begin() + first * sound.channels, sound.samples.begin() + end * sound.channels);
    return part.seconds() > 0 ? double(part.zeroCrossings(0)) / 2.0 / part.seconds() : 0;
}

TEST(AudioPlayerModelTest, TextsAndSpeeds) {
    struct Time {
        double seconds;
        const char* text;
    };
    for (const Time& t : {Time{0, "0:00"}, Time{65, "1:05"}, Time{3599.9, "59:59"}, Time{3600, "1:00:00"},
                          Time{3725, "1:02:05"}, Time{-3, "0:00"}})
        EXPECT_EQ(AudioPlayerModel::timeText(t.seconds), QString::fromLatin1(t.text)) << t.seconds;
    QStringList rates;
    for (float r : AudioPlayerModel::rates()) rates << AudioPlayerModel::rateText(r);
    EXPECT_EQ(rates, QStringList({"1x", "1.25x", "1.5x", "1.75x", "2x", "2.5x", "3x"}));

    struct Stored {
        std::optional<double> stored;
        float rate;
    };
    for (const Stored& s : {Stored{std::nullopt, 1}, Stored{1.1, 1}, Stored{0, 1}, Stored{2.5, 2.5f}}) {
        SettingsSandbox sandbox;
        if (s.stored) sandbox.settings().set("playbackRate", *s.stored);
        AudioPlayerModel model;
        EXPECT_EQ(model.rate(), s.rate);
    }
    SettingsSandbox sandbox;
    AudioPlayerModel model;
    QStringList passed;
    for (int i = 0; i < 7; ++i) {
        model.cycleRate();
        passed << AudioPlayerModel::rateText(model.rate());
    }
    EXPECT_EQ(passed, QStringList({"1.25x", "1.5x", "1.75x", "2x", "2.5x", "3x", "1x"}));
    model.cycleRate();
    EXPECT_EQ(sandbox.settings().real("playbackRate"), std::optional<double>(1.25));
    EXPECT_EQ(AudioPlayerModel().rate(), 1.25f);  // the next player starts there
}

TEST(AudioPlayerModelTest, FilesThatDoNotPlay) {
    QTemporaryDir dir;
    WindowLibrary::put(dir.path() + "/broken.m4a", "not audio at all");
    for (const QString& path : {dir.path() + "/broken.m4a", dir.path() + "/missing.m4a"}) {
        AudioPlayerModel model;
        model.load(path);
        EXPECT_TRUE(waitFor([&] { return !model.loading(); }));
        waitFor([&] { return !model.hasPlayer(); }, 3000);
        EXPECT_FALSE(model.hasPlayer());
        model.toggle();
        EXPECT_FALSE(model.playing());
        EXPECT_EQ(model.duration(), 0);
        EXPECT_EQ(model.position(), 0);
    }
    AudioPlayerBar missing(dir.path() + "/missing.m4a");
    EXPECT_FALSE(missing.isVisibleTo(nullptr));
}

// Plays through a private PulseAudio: what the "speakers" monitor hears is
// the tone, the position moves, and the end leaves the position at the length.
TEST(AudioPlayerModelTest, PlaysThroughTheSoundServer) {
    ASSERT_TRUE(playbackServer().isRunning()) << playbackServer().log().toStdString();
    QTemporaryDir dir;
    const QString tone = AudioFixtures::sine(dir.path() + "/tone.m4a", 440, 0.5, 3.0);
    const QString recorded = dir.path() + "/heard.wav";
    PrivatePulseServer& pulse = playbackServer();
    (void)pulse;
    QProcess parecord;
    parecord.start("parecord", {"--device=speakers.monitor", "--file-format=wav", "--channels=1", recorded});
    ASSERT_TRUE(parecord.waitForStarted());

    AudioPlayerModel model;
    model.load(tone);
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    EXPECT_NEAR(model.duration(), 3.0, 0.2);
    model.toggle();
    EXPECT_TRUE(model.playing());
    ASSERT_TRUE(waitFor([&] { return model.position() > 0.4; }, 5000));
    ASSERT_TRUE(waitFor([&] { return !model.playing(); }, 10000));
    EXPECT_EQ(model.position(), model.duration());
    parecord.terminate();
    parecord.waitForFinished(5000);
    const AudioFixtures::Decoded heard = AudioFixtures::decode(recorded);
    EXPECT_GT(heard.rms(0), 0.05) << "nothing audible reached the speakers";
    // The recording also holds the silence around the tone, so count against
    // the tone's own three seconds: most of its crossings must be there.
    EXPECT_GT(heard.zeroCrossings(0), 3.0 * 440 * 2 * 0.5);
}

// The blocks of `pactl list <what>` (each headed `header`) that belong to
// this process.
QStringList ownBlocks(const QString& what, const QString& header) {
    QString out;
    if (!playbackServer().pactl({"list", what}, &out)) return {"pactl failed"};
    QStringList blocks;
    for (const QString& block : out.split(header))
        if (block.contains(QStringLiteral("application.process.id = \"%1\"").arg(::getpid()))) blocks << block;
    return blocks;
}

// Playing is a stream of the process's one sound-server connection, the one
// the process ends in order at exit: the player opens no connection of its
// own, whose loop would still be running while it is taken down.
TEST(AudioPlayerModelTest, PlaysOnTheProcesssOneConnection) {
    ASSERT_TRUE(playbackServer().isRunning()) << playbackServer().log().toStdString();
    QTemporaryDir dir;
    const QString tone = AudioFixtures::sine(dir.path() + "/tone.m4a", 440, 0.5, 2.0);
    AudioPlayerModel model;
    model.load(tone);
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.toggle();
    QStringList streams;
    ASSERT_TRUE(waitFor([&] {
        streams = ownBlocks("sink-inputs", "Sink Input #");
        return !streams.isEmpty();
    }, 10000)) << "nothing of this process plays";
    const QStringList clients = ownBlocks("clients", "Client #");
    ASSERT_EQ(clients.size(), 1) << clients.join("\n").toStdString();
    EXPECT_TRUE(clients.first().contains("application.name = \"Quillory\"")) << clients.first().toStdString();
    // The stream is that client's.
    const QString client = clients.first().section('\n', 0, 0).trimmed();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_TRUE(streams.first().contains(QStringLiteral("Client: %1\n").arg(client))) << streams.first().toStdString();
    model.stop();
    EXPECT_TRUE(waitFor([&] { return ownBlocks("sink-inputs", "Sink Input #").isEmpty(); }, 5000))
        << "the stream outlived its player";
}

// The first Play of a file never played: what the speakers' monitor hears
// begins with the file's first second, nothing is skipped, and the shown
// time never runs ahead of real time.
TEST(AudioPlayerModelTest, FirstPlayStartsAtTheStart) {
    ASSERT_TRUE(playbackServer().isRunning()) << playbackServer().log().toStdString();
    QTemporaryDir dir;
    const QString marked = markedFile(dir);
    const QString recorded = dir.filePath("heard.wav");
    QProcess parecord;
    parecord.start("parecord", {"--device=speakers.monitor", "--file-format=wav", "--channels=1", "--rate=48000", recorded});
    ASSERT_TRUE(parecord.waitForStarted());
    QElapsedTimer recording;
    recording.start();

    AudioPlayerModel model;
    QElapsedTimer clock;
    double lastShown = 0;
    qint64 lastAt = 0;
    double worstLead = 0;
    QObject::connect(&model, &AudioPlayerModel::positionChanged, [&](double seconds) {
        if (!model.playing() || seconds >= model.duration()) return;
        // Between two shown times no more can pass than real time did.
        const qint64 now = clock.elapsed();
        worstLead = std::max(worstLead, (seconds - lastShown) - double(now - lastAt) / 1000.0);
        lastShown = seconds;
        lastAt = now;
    });
    model.load(marked);
    clock.start();
    model.toggle();  // while it loads, as a click right after opening the note does
    EXPECT_EQ(model.position(), 0);
    ASSERT_TRUE(waitFor([&] { return !model.loading() && !model.playing(); }, 30000));
    EXPECT_EQ(model.position(), model.duration());
    EXPECT_LT(worstLead, 0.6);
    // The recording holds the end and the sink's last buffer (48 kHz mono
    // 16-bit): parecord takes the monitor's sound in pieces, later on a busy machine.
    const qint64 coverBytes = 1024 + (recording.elapsed() + 300) * 96;
    EXPECT_TRUE(waitFor([&] { return QFileInfo(recorded).size() >= coverBytes; }, 20000))
        << "the recording never reached the end of the sound";
    parecord.terminate();
    parecord.waitForFinished(5000);

    const AudioFixtures::Decoded heard = AudioFixtures::decode(recorded);
    ASSERT_EQ(heard.channels, 1);
    const int rate = heard.sampleRate;
    const AudioFixtures::Decoded sound = withoutPauses(heard);
    ASSERT_GT(sound.frames(), 0) << "nothing audible reached the speakers";
    EXPECT_NEAR(pitchAt(sound, 0.1, 0.6), 660, 40) << "the first second was not played";
    EXPECT_NEAR(pitchAt(sound, 1.5, 2.0), 330, 25);
    qsizetype audible = 0;
    for (float sample : heard.samples) audible += std::fabs(sample) > 0.1f;
    // A sine of 0.5 is above 0.1 for 87% of the time: 4.4 s of the five, 3.5
    // of four; a skipped second falls below the limit.
    EXPECT_GT(double(audible) / rate, 3.6) << "part of the file was skipped";
}

// A decoder that waits (a busy machine, a slow disk) lets the sink run dry
// in the middle: playing goes on once sound comes again, to the end.
TEST(AudioPlaybackTest, GoesOnAfterTheDecoderWaited) {
    ASSERT_TRUE(playbackServer().isRunning()) << playbackServer().log().toStdString();
    QTemporaryDir dir;
    const QString pipe = dir.filePath("slow.wav");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // A wave file of unknown length, 48 kHz mono: six seconds of tone (ffmpeg
    // reads five before it starts), a wait until the sink has played them,
    // then another second.
    std::thread writer([&] {
        QFile out(pipe);
        if (!out.open(QIODevice::WriteOnly)) return;
        const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF" + u32(0xFFFFFFFF) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(48000) + u32(96000) +
                  u16(2) + u16(16) + "data" + u32(0xFFFFFFFF));
        const auto tone = [](qint64 from, qint64 seconds) {
            QByteArray pcm;
            for (qint64 i = from * 48000; i < (from + seconds) * 48000; ++i) {
                const auto sample = qint16(16000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
                pcm.append(reinterpret_cast<const char*>(&sample), 2);
            }
            return pcm;
        };
        out.write(tone(0, 6));
        out.flush();
        QThread::msleep(9000);
        out.write(tone(6, 1));
    });
    AudioPlayback playback;
    bool finished = false;
    double endedAt = 0;
    QObject::connect(&playback, &AudioPlayback::finished, [&] {
        finished = true;
        endedAt = playback.position();
    });
    playback.start(pipe, 0, 1);
    const bool ended = waitFor([&] { return finished; }, 30000);
    writer.join();
    ASSERT_TRUE(ended) << "playing stopped where the sink ran dry";
    EXPECT_NEAR(endedAt, 7.0, 0.1);
}

// What the player sends to the sound server: from the asked time to the
// end, the pitch kept at any speed, the change of tone where it belongs.
TEST(AudioFileDecoderTest, StartsWhereAskedAtAnySpeed) {
    QTemporaryDir dir;
    const QString marked = markedFile(dir);
    struct Case {
        double from;
        float tempo;
        double seconds;     // sound given
        double toneChange;  // where 660 Hz turns to 330 Hz in it; <0: none
    };
    for (const Case& c : {Case{0, 1, 5.0, 1.0}, Case{0.5, 1, 4.5, 0.5}, Case{1.5, 1, 3.5, -1}, Case{0, 2, 2.5, 0.5},
                          Case{2, 3, 1.0, -1}, Case{5, 1, 0, -1}}) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " at " << c.tempo);
        AudioFileDecoder decoder(marked);
        EXPECT_NEAR(decoder.duration(), 5.0, 0.05);
        decoder.start(c.from, c.tempo);
        QByteArray pcm;
        while (decoder.read(pcm)) {}
        AudioFixtures::Decoded sound;
        sound.sampleRate = AudioFileDecoder::kSampleRate;
        sound.channels = AudioFileDecoder::kChannels;
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        for (qsizetype i = 0; i < pcm.size() / 2; ++i) sound.samples.push_back(float(samples[i]) / 32768.0f);
        EXPECT_NEAR(sound.seconds(), c.seconds, 0.05);
        if (c.seconds == 0) continue;
        EXPECT_GT(sound.rms(0), 0.3);
        const double firstTone = c.toneChange > 0 ? 660 : 330;
        EXPECT_NEAR(pitchAt(sound, 0.02, std::min(0.4, c.seconds)), firstTone, 30);
        if (c.toneChange > 0) {
            EXPECT_NEAR(pitchAt(sound, c.toneChange - 0.12, 0.1), 660, 40);
            EXPECT_NEAR(pitchAt(sound, c.toneChange + 0.05, 0.3), 330, 30);
        }
    }
    // Starting again on the same decoder goes back in the file.
    AudioFileDecoder decoder(marked);
    QByteArray pcm;
    decoder.read(pcm);
    decoder.start(4.0, 1);
    pcm.clear();
    while (decoder.read(pcm)) {}
    EXPECT_NEAR(double(pcm.size()) / AudioFileDecoder::kBytesPerFrame / AudioFileDecoder::kSampleRate, 1.0, 0.05);

    WindowLibrary::put(dir.filePath("broken.m4a"), "not audio at all");
    EXPECT_THROW(AudioFileDecoder(dir.filePath("broken.m4a")), AudioFileDecoder::Error);
}

// The containers a recording comes in play; a playlist under a recording's
// name opens nothing, neither the sibling it lists nor itself again.
TEST(AudioFileDecoderTest, OpensRecordingsAndNoPlaylist) {
    QTemporaryDir dir;
    const AudioFixtures::Format stereo{48000, 2, {}};
    AudioFixtures::sine(dir.filePath("sibling.wav"), 440, 0.5, 2.0);
    AudioFixtures::sine(dir.filePath("segment.aac"), 440, 0.5, 2.0);
    struct Case {
        const char* name;
        QString path;
        bool plays;
    };
    const Case cases[] = {
        {"a call recording", AudioFixtures::sine(dir.filePath("call.m4a"), 330, 0.5, 2.0, stereo), true},
        {"a channel file", AudioFixtures::sine(dir.filePath("mic.caf"), 330, 0.5, 2.0), true},
        {"a wave file", AudioFixtures::sine(dir.filePath("call.wav"), 330, 0.5, 2.0), true},
        {"an ffconcat list", dir.filePath("concat.m4a"), false},
        {"an HLS list", dir.filePath("hls.m4a"), false},
        {"an ffconcat list of itself", dir.filePath("self.m4a"), false},
    };
    WindowLibrary::put(dir.filePath("concat.m4a"), "ffconcat version 1.0\nfile sibling.wav\n");
    WindowLibrary::put(dir.filePath("hls.m4a"),
                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nsegment.aac\n#EXT-X-ENDLIST\n");
    WindowLibrary::put(dir.filePath("self.m4a"), "ffconcat version 1.0\nfile self.m4a\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.plays) {
            EXPECT_THROW(AudioFileDecoder{c.path}, AudioFileDecoder::Error);
            continue;
        }
        AudioFileDecoder decoder(c.path);
        EXPECT_NEAR(decoder.duration(), 2.0, 0.1);
        QByteArray pcm;
        while (decoder.read(pcm)) {}
        EXPECT_NEAR(double(pcm.size()) / AudioFileDecoder::kBytesPerFrame / AudioFileDecoder::kSampleRate, 2.0, 0.1);
    }
}

TEST(AudioPlayerModelTest, SeekRequestOnAFreshBarWaitsForTheLength) {
    ASSERT_TRUE(playbackServer().isRunning()) << playbackServer().log().toStdString();
    QTemporaryDir dir;
    const QString tone = AudioFixtures::sine(dir.path() + "/long.m4a", 330, 0.3, 90.0);
    AudioPlayerBar bar(tone);
    double playhead = -1;
    QObject::connect(&bar, &AudioPlayerBar::playheadChanged, [&](double s) { playhead = s; });
    bar.requestSeek(75);  // before the file has loaded
    ASSERT_TRUE(waitFor([&] { return bar.model().playing() && bar.model().position() >= 75; }, 10000));
    EXPECT_LT(bar.model().position(), 80);
    EXPECT_GE(playhead, 75);
    EXPECT_TRUE(waitFor([&] { return bar.model().position() > 75.6; }, 15000));  // a loaded machine plays late
    // On a paused bar a request jumps there and plays; the request is used up.
    bar.model().stop();
    bar.requestSeek(75);
    EXPECT_TRUE(bar.model().playing());
    EXPECT_TRUE(waitFor([&] { return bar.model().position() > 75.6; }, 15000));  // a loaded machine plays late
    EXPECT_LT(bar.model().position(), 80);
    // Beyond the end and before the start clamp.
    bar.model().seek(-5);
    EXPECT_EQ(bar.model().position(), 0);
    bar.model().seek(500);
    EXPECT_EQ(bar.model().position(), bar.model().duration());
    bar.model().stop();
}

TEST(CaptureBannersTest, TextsOnAManualClock) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QDateTime start(QDate(2026, 3, 9), QTime(14, 5), QTimeZone::systemTimeZone());
    struct Elapsed {
        qint64 seconds;
        const char* text;
    };
    for (const Elapsed& e : {Elapsed{59, "0m"}, Elapsed{61 * 60, "1h 1m"}, Elapsed{-30, "0m"}, Elapsed{3725, "1h 2m"},
                             Elapsed{59 * 60 + 59, "59m"}})
        EXPECT_EQ(CaptureBanners::elapsedText(start, start.addSecs(e.seconds)), QString::fromLatin1(e.text));
    EXPECT_EQ(CaptureBanners::subtitle(start, start.addSecs(125)), QString::fromUtf8("since 14:05 \u00B7 2m"));
    const SilencePrompt manual{start, std::nullopt};
    EXPECT_EQ(CaptureBanners::silencePromptDetail(manual, start.addSecs(10 * 60 + 59)),
              "Silent for 10 min. You started this one, so it keeps going until you stop it.");
    const SilencePrompt automatic{start, start.addSecs(15 * 60)};
    EXPECT_EQ(CaptureBanners::silencePromptDetail(automatic, start.addSecs(120)),
              "Silent for 2 min. Stops and saves at 14:20 unless you keep it.");

    CaptureStatus all;
    all.recordingStartedAt = start;
    all.captureStalled = true;
    all.silencePrompt = manual;
    all.systemChannelSilent = true;
    EXPECT_EQ(CaptureBanners::recordingState(all), CaptureBanners::RecordingState::Stalled);
    all.captureStalled = false;
    EXPECT_EQ(CaptureBanners::recordingState(all), CaptureBanners::RecordingState::StillRecording);
    EXPECT_EQ(CaptureBanners::title(CaptureBanners::RecordingState::Recording, QString("Call Zoom")), "Recording Zoom");
    EXPECT_EQ(CaptureBanners::title(CaptureBanners::RecordingState::Recording, QString("Call")), "Recording Call");
    EXPECT_EQ(CaptureBanners::title(CaptureBanners::RecordingState::Recording, std::nullopt), "Recording ");
    // The command follows the audio server this session runs.
    EXPECT_EQ(CaptureBanners::audioServerHint(std::nullopt),
              "Calls are not being recorded. Run " + CaptureControlling::audioServerFixCommand() +
                  " in a terminal, then start again.");
    EXPECT_TRUE(CaptureBanners::audioServerHint(start).startsWith("Calls are not being recorded since 14:05. Run "));
    QLocale::setDefault(saved);
}

QStringList shownTexts(const QWidget& area) {
    QStringList texts;
    for (const QLabel* label : area.findChildren<QLabel*>()) texts << label->text();
    return texts;
}

QPushButton* button(const QWidget& area, const QString& text) {
    for (QPushButton* b : area.findChildren<QPushButton*>())
        if (QString(b->text()).replace("&&", "&") == text) return b;
    return nullptr;
}

TEST(BannerAreaTest, OneBannerAtATimeWithItsButtons) {
    ManualClock clock(QDateTime(QDate(2026, 3, 9), QTime(14, 5), QTimeZone::utc()));
    FakeCapture capture;
    BannerArea area(&capture, [&clock] { return clock.now(); });
    EXPECT_EQ(area.shownKind(), CaptureBanners::Kind::None);
    EXPECT_FALSE(area.isVisibleTo(nullptr));

    struct Case {
        const char* name;
        CaptureBanners::Kind kind;
        QStringList buttons;
        const char* press;
        const char* call;
    };
    CaptureStatus recording;
    recording.recordingStartedAt = clock.now().addSecs(-61 * 60);
    recording.recordingLabel = "Call Zoom";
    recording.audioServerStuck = true;
    CaptureStatus silent = recording;
    silent.silencePrompt = SilencePrompt{clock.now().addSecs(-300), std::nullopt};
    CaptureStatus onlyMic = recording;
    onlyMic.systemChannelSilent = true;
    CaptureStatus stuck;
    stuck.audioServerStuck = true;
    stuck.pipelineBusy = true;
    CaptureStatus busy;
    busy.pipelineBusy = true;
    const QList<std::pair<CaptureStatus, Case>> cases{
        {recording, {"recording", CaptureBanners::Kind::Recording, {"Discard", "Stop & save"}, "Stop & save", "toggleManual"}},
        {silent, {"silent", CaptureBanners::Kind::Recording, {"Discard", "Stop & save", "Keep recording"}, "Keep recording", "keep"}},
        {onlyMic, {"only mic", CaptureBanners::Kind::Recording, {"Discard", "Stop & save", "Open Settings"}, "Discard", "discard"}},
        {stuck, {"stuck", CaptureBanners::Kind::AudioServer, {"Dismiss", "Copy command"}, "Copy command", "copyFix"}},
        {busy, {"processing", CaptureBanners::Kind::Processing, {}, nullptr, nullptr}},
    };
    for (const auto& [status, c] : cases) {
        SCOPED_TRACE(c.name);
        capture.calls.clear();
        capture.set(status);
        EXPECT_EQ(area.shownKind(), c.kind);
        QStringList buttons;
        for (const QPushButton* b : area.findChildren<QPushButton*>()) buttons << QString(b->text()).replace("&&", "&");
        EXPECT_EQ(buttons, c.buttons);
        if (c.press) {
            button(area, c.press)->click();
            EXPECT_EQ(capture.calls, QStringList{c.call});
        }
    }
    capture.set(recording);
    EXPECT_TRUE(shownTexts(area).contains("Recording Zoom"));
    EXPECT_TRUE(shownTexts(area).contains(QString::fromUtf8("since %1 \u00B7 1h 1m").arg(CaptureBanners::hourMinute(recording.recordingStartedAt.value()))));
    // The pull row stands above the capture banner and stays with it.
    ModelPullProgress pull;
    pull.phase = ModelPullProgress::Phase::Downloading;
    pull.total = 0;
    area.setPullProgress(pull);
    EXPECT_TRUE(shownTexts(area).contains("Setting up the local AI model (one time)"));
    EXPECT_EQ(area.shownKind(), CaptureBanners::Kind::Recording);
}

TEST(ReviewReportViewTest, ScanningThenTheReport) {
    ReviewReportView::Report report;
    report.notes = 40;
    report.flagged = 30;
    report.counts[ReviewReportView::Kind::Cleanup] = 7;
    for (int i = 0; i < 30; ++i) report.worst.append({QStringLiteral("note %1.md").arg(i), {"transcript partial"}});
    std::atomic<bool> release{false};
    ReviewReportView sheet(
        [&](const QString&, const QString&) {
            while (!release) QThread::msleep(5);
            return report;
        },
        "/lib", "Owner");
    sheet.show();
    EXPECT_TRUE(sheet.scanning());
    EXPECT_TRUE(shownTexts(sheet).contains("Scanning notes..."));
    release = true;
    ASSERT_TRUE(waitFor([&] { return !sheet.scanning(); }));
    const QStringList texts = shownTexts(sheet);
    EXPECT_TRUE(texts.contains("30 of 40 call notes carry at least one flag"));
    for (ReviewReportView::Kind kind : ReviewReportView::kinds()) EXPECT_TRUE(texts.contains(ReviewReportView::label(kind)));
    EXPECT_EQ(texts.count("0"), 4);  // kinds without flags still have their row
    EXPECT_TRUE(texts.contains("7"));
    EXPECT_TRUE(texts.contains("note 24.md"));
    EXPECT_FALSE(texts.contains("note 25.md"));  // the first 25 only
    EXPECT_EQ(sheet.size(), QSize(560, 520));
}

}  // namespace
