#include "FakeAudioServer.h"
#include "HALMicRecorder.h"
#include "JournalReader.h"
#include "MicCapturePath.h"
#include "MicRecorder.h"
#include "SettingsSandbox.h"
#include "SoundFile.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

TEST(MicCapturePath, ParsesTheOwnersChoice) {
    struct Case {
        std::optional<QString> text;
        MicCapturePath path;
    };
    const Case cases[] = {
        {QStringLiteral(" Engine\n"), MicCapturePath::engine}, {QStringLiteral("HAL"), MicCapturePath::hal},
        {QStringLiteral("off"), MicCapturePath::hal},          {QString(), MicCapturePath::hal},
        {std::nullopt, MicCapturePath::hal},
    };
    for (const Case& c : cases) EXPECT_EQ(MicCapturePaths::parse(c.text), c.path) << c.text.value_or("<none>").toStdString();
    EXPECT_EQ(MicCapturePaths::settingsLabel(MicCapturePath::engine), QStringLiteral("Audio engine"));
    EXPECT_EQ(MicCapturePaths::rawValue(MicCapturePath::hal), QStringLiteral("hal"));
}

TEST(MicCapturePath, ReadsTheDefaultsAndBuildsTheRecorder) {
    SettingsSandbox sandbox;
    const Settings settings = sandbox.settings();
    EXPECT_EQ(MicCapturePaths::current(settings), MicCapturePath::hal);
    settings.set(QStringLiteral("micStallFill"), QStringLiteral(" None "));
    auto recorder = MicCapturePaths::makeRecorder(MicCapturePath::hal, settings);
    auto* hal = dynamic_cast<HALMicRecorder*>(recorder.get());
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(hal->fill(), HALMicRecorder::FillPolicy::none);
    settings.set(QStringLiteral("micCapturePath"), QStringLiteral("engine"));
    EXPECT_EQ(MicCapturePaths::current(settings), MicCapturePath::engine);
    EXPECT_NE(dynamic_cast<MicRecorder*>(MicCapturePaths::makeRecorder(MicCapturePath::engine, settings).get()), nullptr);
}

TEST(MicRecorder, FormatDescriptionAndRouteDecisions) {
    EXPECT_EQ(MicRecorder::formatDescription(48000, 1), QStringLiteral("48000Hz 1ch"));
    EXPECT_EQ(MicRecorder::formatDescription(44099.5, 2), QStringLiteral("44100Hz 2ch"));
    using A = MicRecorder::RouteChangeAction;
    EXPECT_EQ(MicRecorder::routeChangeAction(0, 1, 19, 20), A::retry);
    EXPECT_EQ(MicRecorder::routeChangeAction(0, 1, 20, 20), A::giveUp);
    EXPECT_EQ(MicRecorder::routeChangeAction(48000, 0, 3, 20), A::retry);
    EXPECT_EQ(MicRecorder::routeChangeAction(48000, 2, 25, 20), A::reinstall);
}

TEST(HALMicRecorder, FillPolicyAndGapArithmetic) {
    using F = HALMicRecorder::FillPolicy;
    EXPECT_EQ(HALMicRecorder::parseFill(std::nullopt), F::silence);
    EXPECT_EQ(HALMicRecorder::parseFill(QStringLiteral(" NONE\n")), F::none);
    EXPECT_EQ(HALMicRecorder::parseFill(QStringLiteral("zero")), F::silence);

    EXPECT_FALSE(HALMicRecorder::stallFrames(1000, 1500, 512));  // 500 frames late: within one buffer
    EXPECT_EQ(HALMicRecorder::stallFrames(1000, 1768, 512), 768);
    EXPECT_FALSE(HALMicRecorder::stallFrames(1000, 900, 512));  // backwards
    EXPECT_FALSE(HALMicRecorder::stallFrames(1000, std::numeric_limits<double>::infinity(), 512));
    EXPECT_FALSE(HALMicRecorder::stallFrames(1000, 5000, 0));

    EXPECT_EQ(HALMicRecorder::maxFillFrames(48000), 240000);
    EXPECT_EQ(HALMicRecorder::maxFillFrames(0), 0);
    EXPECT_EQ(HALMicRecorder::fillFrames(480000, F::silence, 240000), 240000);
    EXPECT_EQ(HALMicRecorder::fillFrames(768, F::none, 240000), 0);

    EXPECT_EQ(HALMicRecorder::stallFields(1.234, 768, 48000, F::silence, 768),
              (QJsonObject{{QStringLiteral("seconds"), 1.23},
                           {QStringLiteral("gapFrames"), 768},
                           {QStringLiteral("fill"), QStringLiteral("silence")},
                           {QStringLiteral("filledFrames"), 768},
                           {QStringLiteral("rate"), 48000},
                           {QStringLiteral("gapMs"), 16.0}}));
    EXPECT_EQ(HALMicRecorder::rateFields(2, 44100.0, std::nullopt, QString()),
              (QJsonObject{{QStringLiteral("seconds"), 2.0}, {QStringLiteral("oldRate"), 44100}}));
}

// 512-frame buffers at 48 kHz, as the device layer hands them over.
struct Feed {
    FakeAudioServer::Stream* stream;
    std::vector<int16_t> ones = std::vector<int16_t>(512, 1000);
    void buffer(std::optional<double> sampleTime) {
        stream->callbacks.data(ones.data(), ones.size() * sizeof(int16_t), sampleTime);
    }
};

TEST(HALMicRecorder, FillsAGapInTheFrameCountWithSilence) {
    TempHome home;
    FakeAudioServer server;
    auto recorder = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence, server);
    const QString path = home.path() + QStringLiteral("/mic.caf");
    recorder->start(path);
    ASSERT_TRUE(server.lastStream.load());
    EXPECT_EQ(server.lastStream.load()->options.deviceName, QStringLiteral("fake.mic"));
    EXPECT_EQ(recorder->tapFormatDescription(), QStringLiteral("48000Hz 1ch"));
    Feed feed{server.lastStream.load()};
    feed.buffer(0);
    feed.buffer(512);
    feed.buffer(std::nullopt);       // no valid time: no check, expectation kept
    feed.buffer(1024 + 768);         // 768 frames went missing
    feed.buffer(1024 + 768 + 512 + 500);  // within one buffer: tolerated
    recorder->stop();

    const auto rows = waitForRows(QStringLiteral("mic-stall"), 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].value(QStringLiteral("gapFrames")).toInt(), 768);
    EXPECT_EQ(rows[0].value(QStringLiteral("filledFrames")).toInt(), 768);
    EXPECT_EQ(rows[0].value(QStringLiteral("fill")).toString(), QStringLiteral("silence"));
    EXPECT_EQ(rows[0].value(QStringLiteral("rate")).toInt(), 48000);
    EXPECT_EQ(rows[0].value(QStringLiteral("gapMs")).toDouble(), 16.0);

    const auto stats = recorder->lastWriterStats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->frames, 5 * 512 + 768);
    EXPECT_EQ(stats->channel, QStringLiteral("mic"));
    SoundFileInfo info;
    const auto samples = SoundFile::readFloat(path, &info);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), size_t(5 * 512 + 768));
    // Three buffers of audio, then the 768 silent frames, then the buffer that showed the gap.
    for (size_t i = 0; i < 3 * 512; ++i) ASSERT_NE((*samples)[i], 0.0f) << i;
    for (size_t i = 3 * 512; i < 3 * 512 + 768; ++i) ASSERT_EQ((*samples)[i], 0.0f) << i;
    for (size_t i = 3 * 512 + 768; i < samples->size(); ++i) ASSERT_NE((*samples)[i], 0.0f) << i;

    recorder->stop();
    EXPECT_FALSE(recorder->lastWriterStats());
}

TEST(HALMicRecorder, WithoutFillTheGapIsOnlyJournaledAndLongGapsAreCapped) {
    struct Case {
        HALMicRecorder::FillPolicy fill;
        double gap;
        int filled;
        const char* fillName;
    };
    const Case cases[] = {{HALMicRecorder::FillPolicy::none, 768, 0, "none"},
                          {HALMicRecorder::FillPolicy::silence, 480000, 240000, "silence"}};
    for (const Case& c : cases) {
        TempHome home;
        FakeAudioServer server;
        auto recorder = HALMicRecorder::make(c.fill, server);
        recorder->start(home.path() + QStringLiteral("/mic.caf"));
        Feed feed{server.lastStream.load()};
        feed.buffer(0);
        feed.buffer(512 + c.gap);
        recorder->stop();
        const auto rows = waitForRows(QStringLiteral("mic-stall"), 1);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value(QStringLiteral("gapFrames")).toInt(), int(c.gap));
        EXPECT_EQ(rows[0].value(QStringLiteral("filledFrames")).toInt(), c.filled);
        EXPECT_EQ(rows[0].value(QStringLiteral("fill")).toString(), QString::fromLatin1(c.fillName));
        EXPECT_EQ(recorder->lastWriterStats()->frames, 2 * 512 + c.filled);
    }
}

TEST(HALMicRecorder, ALostStreamIsRetriedUntilTheServerIsBackOrGivenUp) {
    TempHome home;
    FakeAudioServer server;
    auto recorder = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence, server);
    const QString path = home.path() + QStringLiteral("/mic.caf");
    recorder->start(path);
    Feed{server.lastStream.load()}.buffer(0);

    // The server goes away and comes back within the retry window.
    server.available = false;
    server.lastStream.load()->callbacks.failed({QStringLiteral("Connection terminated"), 11});
    ASSERT_TRUE(waitUntil([&] { return recorder->lastFailure().has_value(); }));
    EXPECT_EQ(*recorder->lastFailure(), QStringLiteral("record stream failed (PulseAudio error 11)"));
    server.available = true;
    ASSERT_TRUE(waitUntil([&] { return server.streamsOpened == 2; }));
    const auto switches = waitForRows(QStringLiteral("mic-device-switch"), 1);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].value(QStringLiteral("newDevice")).toString(), QStringLiteral("Fake Mic"));
    Feed{server.lastStream.load()}.buffer(0);

    // Gone for good: 20 more attempts half a second apart, then it gives up and the recording goes on.
    server.available = false;
    server.lastStream.load()->callbacks.failed({QStringLiteral("Connection terminated"), 11});
    const auto gaveUp = waitForRows(QStringLiteral("mic-route-gaveup"), 1, std::chrono::seconds(30));
    ASSERT_EQ(gaveUp.size(), 1u);
    EXPECT_EQ(gaveUp[0].value(QStringLiteral("attempt")).toInt(), 20);
    recorder->stop();
    EXPECT_EQ(recorder->lastWriterStats()->frames, 2 * 512);
    EXPECT_EQ(SoundFile::info(path)->frames, 2 * 512);
}

TEST(HALMicRecorder, StartWithoutADefaultInputThrows) {
    FakeAudioServer server;
    server.defaultSource = QStringLiteral("elsewhere");  // the default names a source that is not there
    auto recorder = HALMicRecorder::make(HALMicRecorder::FillPolicy::silence, server);
    TempHome home;
    try {
        recorder->start(home.path() + QStringLiteral("/mic.caf"));
        FAIL() << "start succeeded";
    } catch (const TapError& error) {
        EXPECT_EQ(error.kind(), TapError::Kind::audioServer);
        EXPECT_EQ(error.sentence(), QStringLiteral("read default input device failed (PulseAudio error 5)"));
    }
    EXPECT_FALSE(recorder->everCarriedSignal());
    EXPECT_FALSE(recorder->speechActivity());
}

}  // namespace
