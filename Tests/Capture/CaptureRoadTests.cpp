// The first half of the call road in one go, on a private PulseAudio daemon:
// another application opens the microphone, the detector sees a call, a
// recording session captures both channels, and when the call ends the
// recording is mixed and filed as a call note with status "recorded".
#include "CallDetector.h"
#include "CallRoadFixture.h"
#include "CallerApps.h"
#include "ChildProcess.h"
#include "Frontmatter.h"
#include "JournalReader.h"
#include "QuilloryPaths.h"
#include "RecordingSession.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CaptureRoad : public CallRoad::PulseSuite {};

TEST_F(CaptureRoad, ACallIsDetectedRecordedAndFiled) {
    const QString root = home.path() + QStringLiteral("/Library");
    const QString speech = CallRoad::speech(home.path());
    const QString tone = CallRoad::tone(home.path(), 20);
    QTemporaryDir scratch;

    CallDetector detector(0.1, 2, 5, CallDetector::defaultExclusions());
    std::unique_ptr<RecordingSession> session;
    int callRank = 0;
    bool callEnded = false;
    detector.onCallStart = [&](const MicUser& user) {
        callRank = CallerApps::rank(user);
        session = std::make_unique<RecordingSession>(CallerApps::label(user), MicCapturePath::hal);
    };
    detector.onCallEnd = [&] { callEnded = true; };
    detector.start();

    // The remote side is already talking when the call program opens the microphone.
    auto remote = play(tone, PrivatePulseServer::speakers);
    auto caller = CallRoad::fakeCaller(*pulse, QStringLiteral("us.zoom.Zoom"), scratch.filePath(QStringLiteral("zoom.wav")));
    ASSERT_TRUE(CallRoad::spinUntil([&] { return session != nullptr; }));
    EXPECT_EQ(session->label(), QStringLiteral("Call Zoom"));
    EXPECT_EQ(callRank, 2);
    // Our own streams never count as a call application.
    ASSERT_TRUE(CallRoad::spinUntil([&] { return detector.lastUsers().size() == 1; }));

    auto owner = play(speech, PrivatePulseServer::micFeed);
    ASSERT_TRUE(CallRoad::spinUntil(
        [&] {
            const auto mic = session->micSpeechActivity();
            const auto sys = session->systemSpeechActivity();
            return mic && sys && mic->audioSeconds >= 10.0 && sys->audioSeconds >= 10.0;
        },
        std::chrono::seconds(40)));
    CallRoad::stop(caller);
    ASSERT_TRUE(CallRoad::spinUntil([&] { return callEnded; }));
    detector.stop();

    // The idle polls that ended the call are cut from its end; a call
    // application needs no proof of speech.
    const auto result = session->finish(root, 8, 0.5, std::nullopt, true, callRank < 2);
    CallRoad::stop(owner);
    CallRoad::stop(remote);
    ASSERT_TRUE(result);

    const QString audio = QuilloryPaths::audioDir() + QLatin1Char('/') + result->audioRelativePath;
    const auto decoded = AudioFixtures::decode(audio);
    EXPECT_EQ(decoded.channels, 2);
    EXPECT_EQ(decoded.sampleRate, 48000);
    EXPECT_NEAR(decoded.seconds(), result->duration, 0.6);
    EXPECT_GT(decoded.rms(0), 0.01);
    EXPECT_GT(std::fabs(CallRoad::frequency(decoded, 0) - 440), 60) << "speech on the left";
    EXPECT_NEAR(CallRoad::frequency(decoded, 1), 440, 25) << "the remote tone on the right";
    EXPECT_EQ(CallRoad::codecName(audio), QByteArray("aac"));

    QFile note(result->notePath);
    ASSERT_TRUE(note.open(QIODevice::ReadOnly)) << result->notePath.toStdString();
    const auto block = Frontmatter::parse(QString::fromUtf8(note.readAll()));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->value(QStringLiteral("status")), QStringLiteral("recorded"));
    EXPECT_EQ(block->value(QStringLiteral("label")), QStringLiteral("Call Zoom"));
    EXPECT_EQ(block->value(QStringLiteral("audio")), result->audioRelativePath);
    EXPECT_EQ(block->value(QStringLiteral("capture")), QStringLiteral("complete"));
    EXPECT_TRUE(block->value(QStringLiteral("date")).has_value());
    EXPECT_TRUE(block->value(QStringLiteral("duration")).has_value());
    EXPECT_EQ(QFileInfo(result->notePath).absolutePath(), root + QStringLiteral("/Calls"));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/INDEX.md")));
    EXPECT_EQ(journalRows(QStringLiteral("filed")).size(), 1u);
    EXPECT_EQ(journalRows(QStringLiteral("capture-writers")).size(), 1u);
}

}  // namespace
