// The echo canceller on calls as the program records them: both channels
// loudness-normalised each on its own by the recording's mix, the system
// channel's clock drifting against the microphone's, or the system channel
// captured early or late. Where only the remote side speaks, what is left of
// its leak must stay under the speech gate, or the recogniser writes it down
// as the owner's words.
#include "ChannelLoader.h"
#include "EchoCanceller.h"
#include "GeneratedCall.h"
#include "RecordingSession.h"
#include "SpeechGate.h"
#include "ToolRun.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kRate = 16000;
constexpr size_t kFrame = SpeechGate::frameSamples;

double toDB(double level) { return 20 * std::log10(std::max(level, 1e-9)); }

struct RecordedRow {
    const char* name;
    double ppm;           // the system channel's clock against the microphone's
    double shiftSeconds;  // the system channel captured this much later (earlier when negative)
};

void PrintTo(const RecordedRow& row, std::ostream* os) { *os << row.name; }

class RecordedEcho : public ::testing::TestWithParam<RecordedRow> {
protected:
    // One call for every row: a remote voice talking in long turns that leak
    // into the microphone 50 ms late at -14 dB through a light room, the
    // owner answering briefly, steady noise on the microphone.
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        AudioFixtures::CallRecipe recipe = AudioFixtures::turnsRecipe(AudioFixtures::kRemoteVoiceA, 6);
        recipe.leakGainDB = -14;
        recipe.reverb = true;
        recipe.noiseDBFS = -66;
        call = new AudioFixtures::GeneratedCall(AudioFixtures::generatedCall(dir->filePath("call.wav"), recipe));
        for (const int channel : {0, 1}) {
            ToolRun::check(QStringLiteral("ffmpeg"),
                           {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                            call->path, QStringLiteral("-af"), QStringLiteral("pan=mono|c0=c%1").arg(channel),
                            QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-c:a"),
                            QStringLiteral("pcm_f32le"),
                            dir->filePath(channel == 0 ? QStringLiteral("mic.wav") : QStringLiteral("system.wav"))});
        }
    }
    static void TearDownTestSuite() {
        delete call;
        delete dir;
        call = nullptr;
        dir = nullptr;
    }

    // The system channel as its own clock and start would have recorded it.
    static QString systemAsCaptured(const RecordedRow& row) {
        const QString out = dir->filePath(QStringLiteral("system-%1.wav").arg(QString::fromLatin1(row.name)));
        QStringList effects;
        if (row.ppm != 0) effects << QStringLiteral("speed") << QString::number(1.0 / (1.0 + row.ppm * 1e-6), 'f', 9);
        if (row.shiftSeconds > 0) effects << QStringLiteral("pad") << QString::number(row.shiftSeconds, 'f', 3);
        if (row.shiftSeconds < 0) effects << QStringLiteral("trim") << QString::number(-row.shiftSeconds, 'f', 3);
        effects << QStringLiteral("rate") << QStringLiteral("-v") << QStringLiteral("48000");
        ToolRun::check(QStringLiteral("sox"), QStringList{QStringLiteral("-D"), dir->filePath("system.wav"), out} + effects);
        return out;
    }

    static inline QTemporaryDir* dir = nullptr;
    static inline AudioFixtures::GeneratedCall* call = nullptr;
};

TEST_P(RecordedEcho, WhatIsLeftOfTheLeakStaysUnderTheSpeechGate) {
    const RecordedRow& row = GetParam();
    const QString mixed = dir->filePath(QStringLiteral("mixed-%1.m4a").arg(QString::fromLatin1(row.name)));
    RecordingSession::mix(dir->filePath("mic.wav"), systemAsCaptured(row), mixed, std::nullopt);
    const ChannelLoader::Pair channels = ChannelLoader::loadPair(mixed);
    const std::vector<float>& mic = channels.first;
    const std::vector<float>& sys = channels.second;

    const auto result = EchoCanceller::process(mic, sys, 1.0f);
    ASSERT_TRUE(result) << row.name;
    ASSERT_TRUE(result->applied) << row.name << ": erle " << result->erleDB;
    const std::vector<float>& cleaned = result->cleaned;

    // Frames where only the remote side reaches the microphone (its lines
    // and their room, away from the owner's), and the owner's own.
    const size_t frames = cleaned.size() / kFrame;
    std::vector<char> remoteOnly(frames, 0), owner(frames, 0);
    const double leak = 0.050;
    for (const AudioFixtures::PlacedLine& line : call->lines) {
        const double from = line.owner ? line.start : line.start + leak;
        const double to = line.owner ? line.end : line.end + leak + 0.3;
        for (size_t f = size_t(std::max(0.0, from * kRate / kFrame)); f < std::min(frames, size_t(to * kRate / kFrame)); ++f)
            (line.owner ? owner : remoteOnly)[f] = 1;
    }
    for (const AudioFixtures::PlacedLine& line : call->lines) {
        if (!line.owner) continue;
        for (size_t f = size_t(std::max(0.0, (line.start - 0.5) * kRate / kFrame));
             f < std::min(frames, size_t((line.end + 0.5) * kRate / kFrame)); ++f)
            remoteOnly[f] = 0;
    }

    const std::vector<float> levels = SpeechGate::frameLevels(cleaned);
    const std::vector<float> before = SpeechGate::frameLevels(mic);
    const SpeechGate::Thresholds gate = SpeechGate::thresholds(levels);
    const SpeechGate::Thresholds gateBefore = SpeechGate::thresholds(before);
    std::vector<float> left;
    size_t passing = 0, remoteFrames = 0, ownerKept = 0, ownerHeard = 0;
    for (size_t f = 0; f < frames; ++f) {
        if (remoteOnly[f]) {
            left.push_back(levels[f]);
            ++remoteFrames;
            passing += levels[f] >= gate.enter;
        }
        if (owner[f] && before[f] >= gateBefore.enter) {
            ++ownerHeard;
            ownerKept += levels[f] >= gate.enter;
        }
    }
    ASSERT_GT(remoteFrames, 1000u);
    ASSERT_GT(ownerHeard, 50u);
    std::sort(left.begin(), left.end());
    const float loudest = left[left.size() * 99 / 100];
    std::printf("%-10s lag %5d corr %.2f erle %5.1f dB | left where the remote speaks alone: 99th percentile %6.1f dBFS, "
                "gate enters at %6.1f dBFS, %4zu of %zu frames pass | owner frames kept %zu of %zu\n",
                row.name, result->lag, double(result->corr), double(result->erleDB), toDB(loudest), toDB(gate.enter),
                passing, remoteFrames, ownerKept, ownerHeard);
    // Hardly a frame of the remote side alone may open the gate, and the loud
    // end of what is left stays clearly below it.
    EXPECT_LE(double(passing), 0.01 * double(remoteFrames)) << row.name;
    EXPECT_LT(toDB(loudest), toDB(gate.enter) - 3.0) << row.name;
    // The owner's words still pass it.
    EXPECT_GE(double(ownerKept), 0.9 * double(ownerHeard)) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordedEcho,
                         ::testing::Values(RecordedRow{"mixed", 0, 0}, RecordedRow{"drift20", 20, 0},
                                           RecordedRow{"drift100", 100, 0}, RecordedRow{"drift1000", 1000, 0}, RecordedRow{"early150", 0, -0.150},
                                           RecordedRow{"late300", 0, 0.300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
