#include "AudioFixtures.h"
#include "DictationMicSelector.h"
#include "DictationRecorder.h"
#include "PrivatePulseServer.h"
#include "PulseAudioServer.h"
#include "TextLiterals.h"
#include "ThrownText.h"
#include "XKeys.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace {

class DictationRecorderOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
        server = std::make_unique<PulseAudioServer>();
        ASSERT_TRUE(server->waitUntilConnected(std::chrono::seconds(15)));
    }
    QTemporaryDir dir;
    PrivatePulseServer pulse;
    std::unique_ptr<PulseAudioServer> server;
};

float peakOf(const std::vector<float>& samples, size_t from) {
    float peak = 0;
    for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Samples between sign changes, middle value: gaps of silence from a starved
// player do not move it, a wrong rate does.
double medianHalfPeriod(const std::vector<float>& samples, size_t from) {
    std::vector<double> spans;
    size_t last = 0;
    for (size_t i = from + 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) == (samples[i] < 0)) continue;
        if (last) spans.push_back(double(i - last));
        last = i;
    }
    if (spans.empty()) return 0;
    std::nth_element(spans.begin(), spans.begin() + spans.size() / 2, spans.end());
    return spans[spans.size() / 2];
}

TEST_F(DictationRecorderOnPulse, RecordsSixteenKilohertzMonoFromEitherPath) {
    // Longer than every wait below together, so a slow machine never records the end of it.
    const QString sine = AudioFixtures::sine(dir.filePath(s("tone.wav")), 440, 0.5, 60, AudioFixtures::Format{44100, 2, {}});
    auto player = pulse.play(sine, s(PrivatePulseServer::micFeed));
    // The virtual microphone gives audio once something plays into it.
    {
        DictationRecorder warm(std::nullopt, *server);
        warm.start();
        ASSERT_TRUE(spinUntil([&] { return warm.level() > 0.3f; }, 10000));
        warm.finish();
    }
    const auto devices = DictationMicSelector::installedDevices(*server);
    std::optional<uint32_t> virtmic;
    for (const auto& d : devices)
        if (d.uid == s(PrivatePulseServer::virtualMic)) virtmic = d.id;
    ASSERT_TRUE(virtmic);
    for (const std::optional<uint32_t> device : {std::optional<uint32_t>(), virtmic}) {
        SCOPED_TRACE(device ? "chosen device" : "default input");
        DictationRecorder recorder(device, *server);
        QElapsedTimer recording;
        recording.start();
        recorder.start();
        // A loaded machine starts the stream late: record once sound arrives.
        ASSERT_TRUE(spinUntil([&] { return recorder.level() > 0.01f; }, 15000));
        spinFor(1500);
        const auto samples = recorder.finish();
        const double seconds = double(recording.elapsed()) / 1000;
        // At least most of that time at 16 kHz. A monitor of a sink without a
        // clock may run ahead of the wall by its latency, so the top is loose:
        // 48 kHz would still be far over it.
        EXPECT_GT(samples.size(), 12000u) << "in " << seconds << " s";
        EXPECT_LT(double(samples.size()), 16000 * (seconds + 1)) << "in " << seconds << " s";
        EXPECT_NEAR(peakOf(samples, samples.size() / 2), 0.5f, 0.08f);
        // 440 Hz at 16 kHz: a sign change every 18.2 samples.
        EXPECT_NEAR(medianHalfPeriod(samples, samples.size() / 2), 16000.0 / 880, 1.0);
    }
    player->kill();
    player->waitForFinished();
}

TEST_F(DictationRecorderOnPulse, FailuresSayWhere) {
    DictationRecorder missing(DictationMicSelector::sourceID(999), *server);
    EXPECT_EQ(thrownText([&] { missing.start(); }), s("device bind failed at set-device (status 5)"));
    DictationRecorder sink(DictationMicSelector::sinkID(0), *server);
    EXPECT_THROW(sink.start(), DictationRecorderError);
    EXPECT_EQ(QString::fromUtf8(DictationRecorderError::inputUnavailable(0, 0).what()),
              s("input device not capturable (0 Hz, 0 ch)"));
    EXPECT_EQ(QString::fromUtf8(DictationRecorderError::inputUnavailable(std::nan(""), 2).what()),
              s("input device not capturable (0 Hz, 2 ch)"));
    pulse.stop();
    DictationRecorder gone(std::nullopt, *server);
    EXPECT_THROW(gone.start(), DictationRecorderError);
}

}  // namespace
