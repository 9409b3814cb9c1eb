// Recording against a real, private PulseAudio daemon with virtual devices.
#include "AudioFixtures.h"
#include "CallRoadFixture.h"
#include "CaptureDeviceWatch.h"
#include "HALMicRecorder.h"
#include "JournalReader.h"
#include "MicRecorder.h"
#include "PrivatePulseServer.h"
#include "SoundFile.h"
#include "SystemAudioTap.h"
#include "TempHome.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QString speechFile(const QString& folder) {
    return AudioFixtures::speech(folder + QStringLiteral("/speech.wav"),
                                 QStringLiteral("Good morning everyone. Thank you for joining the call today. We will go "
                                                "through the plan for the next release, and then talk about the budget."));
}

QString sineFile(const QString& folder, double amplitude, double seconds) {
    return AudioFixtures::sine(folder + QStringLiteral("/sine.wav"), 440, amplitude, seconds, {48000, 2, QString()});
}

// Lets the player finish its file.
void finishPlayback(std::unique_ptr<QProcess>& player) {
    if (!player) return;
    if (!player->waitForFinished(20000)) player->kill();
    player->waitForFinished(5000);
}

// Ends the player where it is.
void stopPlayback(std::unique_ptr<QProcess>& player) {
    if (!player) return;
    player->kill();
    player->waitForFinished(5000);
}

// One private daemon per suite, as the call-road tests have it.
class PulseCapture : public CallRoad::PulseSuite {
protected:
    QString path(const QString& name) const { return home.path() + QLatin1Char('/') + name; }
};

TEST_F(PulseCapture, SpeechIntoTheMicrophoneIsWrittenAndCounted) {
    const QString speech = speechFile(home.path());
    ASSERT_TRUE(QFileInfo::exists(speech));
    auto recorder = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence);
    recorder->start(path(QStringLiteral("mic.caf")));
    EXPECT_EQ(recorder->tapFormatDescription(), QStringLiteral("48000Hz 1ch"));
    auto player = pulse->play(speech, QString::fromLatin1(PrivatePulseServer::micFeed));
    ASSERT_TRUE(waitUntil([&] {
        const auto reading = recorder->speechActivity();
        return reading && reading->audioSeconds >= 5.0;
    }));
    recorder->stop();
    stopPlayback(player);

    const auto stats = recorder->lastWriterStats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->dropped, 0);
    const auto info = SoundFile::info(path(QStringLiteral("mic.caf")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->channels, 1);
    EXPECT_NEAR(info->seconds(), 5.0, 0.5);
    EXPECT_EQ(info->frames, stats->frames);
}

TEST_F(PulseCapture, TheMeterCountsBurstsOfSpeechAndNoneInSilence) {
    const QString speech = speechFile(home.path());
    struct Case {
        bool speak;
        const char* file;
    };
    for (const Case& c : {Case{true, "speech.caf"}, Case{false, "silence.caf"}}) {
        auto recorder = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence);
        recorder->start(path(QString::fromLatin1(c.file)));
        std::unique_ptr<QProcess> player;
        if (c.speak) player = pulse->play(speech, QString::fromLatin1(PrivatePulseServer::micFeed));
        std::optional<SpeechActivityReading> reading;
        ASSERT_TRUE(waitUntil([&] {
            reading = recorder->speechActivity();
            return reading && reading->audioSeconds >= 3.0;
        }));
        const bool signal = recorder->everCarriedSignal();
        recorder->stop();
        stopPlayback(player);
        if (c.speak) {
            EXPECT_GT(reading->speechBursts, 0);
            EXPECT_TRUE(signal);
        } else {
            EXPECT_EQ(reading->speechBursts, 0);
            EXPECT_FALSE(signal);
        }
    }
}

TEST_F(PulseCapture, SystemOutputLandsInTheSystemChannelAtItsLevel) {
    const QString sine = sineFile(home.path(), 0.5, 2.0);
    SystemAudioTap tap;
    tap.start(path(QStringLiteral("system.caf")));
    EXPECT_EQ(tap.monitorSource(), QStringLiteral("speakers.monitor"));
    auto player = pulse->play(sine, QString::fromLatin1(PrivatePulseServer::speakers));
    finishPlayback(player);
    ASSERT_TRUE(waitUntil([&] { return tap.everCarriedSignal(); }));
    tap.stop();
    const auto stats = tap.lastWriterStats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->channel, QStringLiteral("system"));

    SoundFileInfo info;
    const auto samples = SoundFile::readFloat(path(QStringLiteral("system.caf")), &info);
    ASSERT_TRUE(samples);
    ASSERT_EQ(info.channels, 2);
    // The RMS of the loud part: a sine of 0.5 has 0.354.
    double sum = 0;
    size_t loud = 0;
    float peak = 0;
    for (float v : *samples) {
        peak = std::max(peak, std::fabs(v));
        if (std::fabs(v) > 0) {
            sum += double(v) * v;
            ++loud;
        }
    }
    ASSERT_GT(loud, size_t(48000));  // at least half a second of the tone per channel
    EXPECT_NEAR(peak, 0.5, 0.02);
    EXPECT_NEAR(std::sqrt(sum / double(loud)), 0.5 / std::sqrt(2.0), 0.02);
}

TEST_F(PulseCapture, ChangingTheDefaultSourceSwitchesTheRecorderAndIsJournaled) {
    auto watch = CaptureDeviceWatch::make();
    auto recorder = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence);
    recorder->start(path(QStringLiteral("mic.caf")));
    watch->start();
    ASSERT_TRUE(waitUntil([&] { return recorder->speechActivity()->audioSeconds >= 0.5; }));
    ASSERT_TRUE(pulse->pactl({QStringLiteral("set-default-source"), QString::fromLatin1(PrivatePulseServer::altMic)}));

    const auto switches = waitForRows(QStringLiteral("mic-device-switch"), 1);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].value(QStringLiteral("oldDevice")).toString(), QStringLiteral("VirtualMic"));
    EXPECT_EQ(switches[0].value(QStringLiteral("newDevice")).toString(), QStringLiteral("AltMic"));
    EXPECT_EQ(switches[0].value(QStringLiteral("format")).toString(), QStringLiteral("48000Hz 1ch"));
    const auto changes = waitForRows(QStringLiteral("default-device-change"), 1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value(QStringLiteral("side")).toString(), QStringLiteral("input"));
    EXPECT_EQ(changes[0].value(QStringLiteral("newDevice")).toString(), QStringLiteral("AltMic"));

    // Still recording, from the new device.
    const double before = recorder->speechActivity()->audioSeconds;
    ASSERT_TRUE(waitUntil([&] { return recorder->speechActivity()->audioSeconds >= before + 1.0; }));
    recorder->stop();
    watch->stop();
    EXPECT_EQ(watch->totals().defaultDeviceChanges, 1);
    EXPECT_GE(recorder->lastWriterStats()->frames, int64_t(48000 * 1.5));
}

TEST_F(PulseCapture, AServerThatDiesLeavesAReadableFileAndTheNextRecordingWorks) {
    auto recorder = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence);
    SystemAudioTap tap;
    recorder->start(path(QStringLiteral("mic.caf")));
    tap.start(path(QStringLiteral("system.caf")));
    ASSERT_TRUE(waitUntil([&] {
        return recorder->speechActivity()->audioSeconds >= 1.0 && tap.speechActivity()->audioSeconds >= 1.0;
    }));

    pulse->crash();
    ASSERT_TRUE(waitUntil([&] { return recorder->lastFailure().has_value() && tap.lastFailure().has_value(); }));
    EXPECT_TRUE(recorder->lastFailure()->startsWith(QStringLiteral("record stream failed (PulseAudio error")))
        << recorder->lastFailure()->toStdString();
    recorder->stop();
    tap.stop();
    for (const char* name : {"mic.caf", "system.caf"}) {
        const auto info = SoundFile::info(path(QString::fromLatin1(name)));
        ASSERT_TRUE(info) << name;
        EXPECT_GE(info->seconds(), 0.9) << name;
    }
    // A start while the server is away fails with the error, and nothing stays open.
    auto early = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence);
    EXPECT_THROW(early->start(path(QStringLiteral("early.caf"))), TapError);
    EXPECT_FALSE(early->speechActivity());

    QString error;
    ASSERT_TRUE(pulse->start(&error)) << error.toStdString();
    ASSERT_TRUE(AudioServer::shared().waitUntilConnected(std::chrono::seconds(15)));
    auto next = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence);
    next->start(path(QStringLiteral("next.caf")));
    ASSERT_TRUE(waitUntil([&] { return next->speechActivity()->audioSeconds >= 1.0; }));
    next->stop();
    EXPECT_GE(SoundFile::info(path(QStringLiteral("next.caf")))->seconds(), 1.0);
}

TEST_F(PulseCapture, TheEngineRecorderRecordsTheDefaultInputAndFollowsItsMoves) {
    const QString speech = speechFile(home.path());
    auto recorder = MicRecorder::make();
    recorder->start(path(QStringLiteral("mic.caf")));
    EXPECT_EQ(recorder->tapFormatDescription(), QStringLiteral("48000Hz 1ch"));
    auto player = pulse->play(speech, QString::fromLatin1(PrivatePulseServer::micFeed));
    ASSERT_TRUE(waitUntil([&] { return recorder->everCarriedSignal(); }));
    ASSERT_TRUE(pulse->pactl({QStringLiteral("set-default-source"), QString::fromLatin1(PrivatePulseServer::altMic)}));
    const auto rows = waitForRows(QStringLiteral("mic-route-change"), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(QStringLiteral("attempt")).toInt(), 0);
    EXPECT_EQ(rows[0].value(QStringLiteral("format")).toString(), QStringLiteral("48000Hz 1ch"));
    const double before = recorder->speechActivity()->audioSeconds;
    ASSERT_TRUE(waitUntil([&] { return recorder->speechActivity()->audioSeconds >= before + 0.5; }));
    recorder->stop();
    stopPlayback(player);
    const auto stats = recorder->lastWriterStats();
    ASSERT_TRUE(stats);
    EXPECT_GT(stats->frames, 0);
    EXPECT_EQ(SoundFile::info(path(QStringLiteral("mic.caf")))->frames, stats->frames);
}

}  // namespace
