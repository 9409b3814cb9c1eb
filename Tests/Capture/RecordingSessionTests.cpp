// A recording session on a private PulseAudio daemon, from its start to the
// filed audio and call note, and the roads where nothing is filed.
#include "CallRoadFixture.h"
#include "CaptureJournal.h"
#include "ChildProcess.h"
#include "Frontmatter.h"
#include "JournalReader.h"
#include "QuilloryPaths.h"
#include "RecordingSession.h"
#include "SettingsSandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class RecordingSessionOnPulse : public CallRoad::PulseSuite {
protected:
    QString root() const { return home.path() + QStringLiteral("/Library"); }
    // Waits until both channels hold `seconds` of audio.
    static bool recordFor(const RecordingSession& session, double seconds) {
        return waitUntil(
            [&] {
                const auto mic = session.micSpeechActivity();
                const auto sys = session.systemSpeechActivity();
                return mic && sys && mic->audioSeconds >= seconds && sys->audioSeconds >= seconds;
            },
            std::chrono::seconds(int(seconds) + 20));
    }
    static QString readText(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(RecordingSessionOnPulse, ARecordingIsFiledAsStereoAudioAndACallNote) {
    const QString speech = CallRoad::speech(home.path());
    const QString tone = CallRoad::tone(home.path(), 16);
    // The tone already plays when the recording starts, so it fills the right channel.
    auto music = play(tone, PrivatePulseServer::speakers);
    ASSERT_TRUE(waitUntil([&] { return CallRoad::sinkIsPlaying(*pulse, PrivatePulseServer::speakers); }));
    RecordingSession session(QStringLiteral("Call Zoom"), MicCapturePath::hal);
    const QString tempDir = session.tempDir();
    EXPECT_TRUE(QFileInfo(tempDir).fileName().startsWith(QStringLiteral("quillory-")));
    auto talk = play(speech, PrivatePulseServer::micFeed);
    ASSERT_TRUE(recordFor(session, 10.0));
    EXPECT_TRUE(session.micChannelCarriedSignal());
    EXPECT_TRUE(session.systemChannelCarriedSignal());
    EXPECT_GT(session.captureBytes(), session.micBytes());

    const auto result = session.finish(root(), 8, 0, std::nullopt, true, true);
    CallRoad::stop(talk);
    CallRoad::stop(music);
    ASSERT_TRUE(result);
    EXPECT_FALSE(QFileInfo::exists(tempDir));
    EXPECT_GE(result->duration, 10.0);

    // The audio: AAC, two channels at 48 kHz, speech on the left, the tone on the right.
    const QString audio = QuilloryPaths::audioDir() + QLatin1Char('/') + result->audioRelativePath;
    const auto decoded = AudioFixtures::decode(audio);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.sampleRate, 48000);
    // The call's length counts from the moment the session opened; the
    // streams start a little later.
    EXPECT_GE(decoded.seconds(), 10.0);
    EXPECT_LE(decoded.seconds(), result->duration + 0.5);
    EXPECT_NEAR(CallRoad::frequency(decoded, 1), 440, 25);
    EXPECT_GT(decoded.rms(0), 0.01);
    EXPECT_GT(std::fabs(CallRoad::frequency(decoded, 0) - 440), 60) << "the left channel is the tone, not speech";
    EXPECT_EQ(CallRoad::codecName(audio), QByteArray("aac"));

    // The note in "Calls" with its keys, and the rebuilt index.
    ASSERT_TRUE(result->notePath.startsWith(root() + QStringLiteral("/Calls/")));
    EXPECT_TRUE(result->notePath.endsWith(QStringLiteral(" Call Zoom.md")));
    const QString note = readText(result->notePath);
    const auto block = Frontmatter::parse(note);
    ASSERT_TRUE(block);
    QStringList keys;
    for (const auto& field : block->fields) keys << field.key;
    EXPECT_EQ(keys, (QStringList{"date", "duration", "label", "audio", "capture", "status"}));
    EXPECT_EQ(block->value(QStringLiteral("status")), QStringLiteral("recorded"));
    EXPECT_EQ(block->value(QStringLiteral("capture")), QStringLiteral("complete"));
    EXPECT_EQ(block->value(QStringLiteral("audio")), result->audioRelativePath);
    EXPECT_EQ(block->value(QStringLiteral("label")), QStringLiteral("Call Zoom"));
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/INDEX.md")));
    EXPECT_TRUE(readText(root() + QStringLiteral("/INDEX.md")).contains(QFileInfo(result->notePath).completeBaseName()));

    // The journal rows.
    const auto filed = journalRows(QStringLiteral("filed"));
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].value(QStringLiteral("audio")).toString(), result->audioRelativePath);
    EXPECT_EQ(filed[0].value(QStringLiteral("label")).toString(), QStringLiteral("Call Zoom"));
    const auto writers = journalRows(QStringLiteral("capture-writers"));
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_GT(writers[0].value(QStringLiteral("micFrames")).toDouble(), 48000 * 9.0);
    EXPECT_GT(writers[0].value(QStringLiteral("systemFrames")).toDouble(), 48000 * 9.0);
    EXPECT_EQ(writers[0].value(QStringLiteral("micRate")).toInt(), 48000);
}

TEST_F(RecordingSessionOnPulse, RecordingsThatAreNotFiled) {
    // Too short: discarded before any mixing.
    {
        RecordingSession session(QStringLiteral("Call Zoom"), MicCapturePath::hal);
        ASSERT_TRUE(recordFor(session, 5.0));
        const QString tempDir = session.tempDir();
        EXPECT_EQ(session.finish(root(), 8, 0, std::nullopt, true, false), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(tempDir));
        const auto rows = journalRows(QStringLiteral("discard-short"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_GE(rows[0].value(QStringLiteral("duration")).toInt(), 5);
        EXPECT_LT(rows[0].value(QStringLiteral("duration")).toInt(), 8);
        EXPECT_EQ(rows[0].value(QStringLiteral("minimum")).toInt(), 8);
    }
    // Nobody spoke into the microphone while speech was required; the level
    // of digital silence is minus infinity, kept in the row as null.
    {
        const QString tone = CallRoad::tone(home.path(), 5);
        RecordingSession session(QStringLiteral("Call Chrome"), MicCapturePath::hal);
        auto music = play(tone, PrivatePulseServer::speakers);
        ASSERT_TRUE(recordFor(session, 2.0));
        EXPECT_EQ(session.finish(root(), 1, 0, std::nullopt, true, true), std::nullopt);
        CallRoad::stop(music);
        const auto rows = journalRows(QStringLiteral("discard-silent"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value(QStringLiteral("label")).toString(), QStringLiteral("Call Chrome"));
        EXPECT_TRUE(rows[0].contains(QStringLiteral("micRMSdB")));
        EXPECT_TRUE(rows[0].value(QStringLiteral("micRMSdB")).isNull());
    }
    // Discarding on purpose: the largest minimum has no whole number.
    {
        RecordingSession session(QStringLiteral("Call Zoom"), MicCapturePath::engine);
        EXPECT_EQ(session.finish(root(), std::numeric_limits<double>::max(), 0, std::nullopt, true, false), std::nullopt);
        const auto rows = journalRows(QStringLiteral("discard-short"));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_TRUE(rows[1].value(QStringLiteral("minimum")).isNull());
    }
    EXPECT_TRUE(journalRows(QStringLiteral("filed")).empty());
    EXPECT_EQ(journalRows(QStringLiteral("capture-writers")).size(), 3u);
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/Calls")));
}

TEST_F(RecordingSessionOnPulse, AFailedFilingRescuesTheChannelFiles) {
    struct Case {
        const char* name;
        bool callsIsAFile;
        bool failingTool;
        bool rescueBlocked;
    };
    const std::vector<Case> cases{
        {"the note cannot be written", true, false, false},
        {"ffmpeg fails", false, true, false},
        {"the rescue itself fails: the temporary folder stays", false, true, true},
    };
    SettingsSandbox settings;
    for (const Case& c : cases) {
        TempHome caseHome;
        const QString library = caseHome.path() + QStringLiteral("/Library");
        if (c.callsIsAFile) caseHome.write(QStringLiteral("Library/Calls"), "not a folder");
        settings.settings().remove(QStringLiteral("ffmpegPath"));
        if (c.failingTool) {
            const QString fake = caseHome.write(QStringLiteral("bin/ffmpeg"), "#!/bin/sh\necho 'broken pipe' >&2\nexit 1\n");
            QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            settings.settings().set(QStringLiteral("ffmpegPath"), fake);
        }
        const QString rescueRoot = RecordingSession::defaultRescueRoot();
        if (c.rescueBlocked) caseHome.write(QStringLiteral(".local/share/com.quillory.app/rescue"), "in the way");

        RecordingSession session(QStringLiteral("Call Zoom"), MicCapturePath::hal);
        ASSERT_TRUE(recordFor(session, 1.0)) << c.name;
        const QString tempDir = session.tempDir();
        EXPECT_ANY_THROW(session.finish(library, 0, 0, std::nullopt, true, false)) << c.name;

        const auto rows = journalRows(QStringLiteral("finish-error"));
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_TRUE(journalRows(QStringLiteral("filed")).empty()) << c.name;
        const QString rescued = rows[0].value(QStringLiteral("rescued")).toString();
        if (c.rescueBlocked) {
            EXPECT_EQ(rescued, QStringLiteral("rescue failed")) << c.name;
            EXPECT_EQ(rows[0].value(QStringLiteral("kept")).toString(), tempDir) << c.name;
            EXPECT_TRUE(QFileInfo::exists(tempDir + QStringLiteral("/mic.caf"))) << c.name;
            EXPECT_TRUE(QFileInfo::exists(tempDir + QStringLiteral("/system.caf"))) << c.name;
            QDir(tempDir).removeRecursively();
            continue;
        }
        EXPECT_TRUE(rescued.startsWith(rescueRoot + QLatin1Char('/'))) << c.name << " " << rescued.toStdString();
        EXPECT_TRUE(QFileInfo::exists(rescued + QStringLiteral("/mic.caf"))) << c.name;
        EXPECT_TRUE(QFileInfo::exists(rescued + QStringLiteral("/system.caf"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(tempDir)) << c.name;
        if (c.callsIsAFile) {
            // The mix was already in the recordings folder and stays there.
            EXPECT_EQ(QDir(QuilloryPaths::audioDir()).entryList(QDir::Files).size(), 1) << c.name;
        } else {
            EXPECT_TRUE(rows[0].value(QStringLiteral("error")).toString().startsWith(QStringLiteral("ffmpeg mix failed: broken pipe")))
                << c.name;
        }
    }
}

TEST_F(RecordingSessionOnPulse, AnOverrideOutputGetsTheMixAndNothingIsFiled) {
    const QString out = home.path() + QStringLiteral("/out.m4a");
    home.write(QStringLiteral("out.m4a"), "an older file");
    RecordingSession session(QStringLiteral("Call Zoom"), MicCapturePath::hal);
    ASSERT_TRUE(recordFor(session, 2.0));
    const auto result = session.finish(root(), 0, 0.5, out, true, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->audioRelativePath, out);
    EXPECT_TRUE(result->notePath.isEmpty());
    // The tail trim is the mix's length.
    EXPECT_NEAR(AudioFixtures::decode(out).seconds(), result->duration, 0.1);
    EXPECT_TRUE(journalRows(QStringLiteral("filed")).empty());
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/Calls")));
    EXPECT_FALSE(QFileInfo::exists(session.tempDir()));
}

TEST_F(RecordingSessionOnPulse, TwoRecordingsOfOneLabelInOneMinuteGiveTwoNotes) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        RecordingSession first(QStringLiteral("Call Zoom"), MicCapturePath::hal);
        RecordingSession second(QStringLiteral("Call Zoom"), MicCapturePath::engine);
        ASSERT_TRUE(recordFor(first, 1.0));
        ASSERT_TRUE(recordFor(second, 1.0));
        const auto a = first.finish(root(), 0, 0, std::nullopt, true, false);
        const auto b = second.finish(root(), 0, 0, std::nullopt, true, false);
        ASSERT_TRUE(a && b);
        // Started across a minute's end: the names differ anyway; try again.
        if (first.startedAt().toSecsSinceEpoch() / 60 != second.startedAt().toSecsSinceEpoch() / 60) continue;
        EXPECT_NE(a->notePath, b->notePath);
        EXPECT_TRUE(b->notePath.endsWith(QStringLiteral(" Call Zoom 2.md"))) << b->notePath.toStdString();
        EXPECT_TRUE(QFileInfo::exists(a->notePath));
        EXPECT_TRUE(QFileInfo::exists(b->notePath));
        EXPECT_NE(a->audioRelativePath, b->audioRelativePath);
        return;
    }
    FAIL() << "both attempts crossed a minute";
}

TEST(RecordingSessionRows, CapturedAudioIsMeasuredOnTheChannelFiles) {
    TempHome home;
    const QString mic = AudioFixtures::silence(home.path() + QStringLiteral("/mic.caf"), 3.0, {48000, 1, QStringLiteral("pcm_s16le")});
    const QString system = AudioFixtures::silence(home.path() + QStringLiteral("/system.caf"), 5.0, {48000, 2, QStringLiteral("pcm_f32le")});
    const QString none = home.path() + QStringLiteral("/none.caf");
    struct Case {
        QStringList channels;
        std::optional<double> seconds;
    };
    const std::vector<Case> cases{{{mic, system}, 5.0}, {{mic, none}, 3.0}, {{none}, std::nullopt}};
    for (const Case& c : cases) {
        const auto seconds = RecordingSession::capturedSeconds(c.channels);
        ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *c.seconds, 0.01);
        }
    }
}

TEST(RecordingSessionRows, WritersRowAndByteCounts) {
    CaptureWriterStats mic{QStringLiteral("mic"), 480000, 2, 48000.0, true};
    CaptureWriterStats system{QStringLiteral("system"), 470000, 0, std::nullopt, false};
    CaptureDeviceTotals devices;
    devices.overloadEvents = 3;
    const QJsonObject row =
        RecordingSession::writersJournalRow(QStringLiteral("Call Zoom"), 10.5, {mic, system}, devices);
    EXPECT_EQ(row.value(QStringLiteral("wallSeconds")).toInt(), 11);
    EXPECT_EQ(row.value(QStringLiteral("micFrames")).toInteger(), 480000);
    EXPECT_EQ(row.value(QStringLiteral("micDropped")).toInt(), 2);
    EXPECT_EQ(row.value(QStringLiteral("micConverted")).toBool(), true);
    EXPECT_EQ(row.value(QStringLiteral("micRate")).toInt(), 48000);
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("micGapSeconds")).toDouble(), 0.5);
    EXPECT_FALSE(row.contains(QStringLiteral("systemRate")));
    EXPECT_FALSE(row.contains(QStringLiteral("systemGapSeconds")));
    const QJsonObject deviceFields = devices.journalFields();
    for (auto it = deviceFields.begin(); it != deviceFields.end(); ++it)
        EXPECT_EQ(row.value(it.key()), it.value()) << it.key().toStdString();

    TempHome home;
    const QString a = home.write(QStringLiteral("a"), QByteArray(100, 'x'));
    const QString b = home.write(QStringLiteral("b"), QByteArray(23, 'x'));
    EXPECT_EQ(RecordingSession::bytes({a, b, home.path() + QStringLiteral("/missing"), home.path()}), 123);
    EXPECT_EQ(RecordingSession::rescueCaptures(home.path(), QStringLiteral("x")), std::nullopt);
}

}  // namespace
