// The echo canceller where the owner talks over the remote side: recorded
// people (ktuberling's German words as the owner, its Ukrainian ones as the
// remote person, neither of them in the canceller's calibration), the owner
// over the remote side for about a quarter of the call at 0 to -12 dB
// against it, the remote side leaking into the microphone at -8 or -14 dB
// through a light room, over steady noise at -60 or -45 dBFS, the system
// clock on time or 100 ppm fast. Per double-talk span the owner keeps their
// level; where the remote side speaks alone its echo stays under the speech
// gate.
#include "EchoCanceller.h"
#include "EchoScore.h"
#include "GeneratedCall.h"
#include "SpeechGate.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kOwnerRate = 16000;

struct OwnerRow {
    const char* name;
    double leakDB;
    double noiseDBFS;
    double ppm;
};

void PrintTo(const OwnerRow& row, std::ostream* os) { *os << row.name; }

class OwnerOverEcho : public ::testing::TestWithParam<OwnerRow> {};

TEST_P(OwnerOverEcho, TheOwnerKeepsTheirLevelAndTheEchoAloneGoes) {
    const OwnerRow& row = GetParam();
    const QStringList owner = AudioFixtures::recordingsIn(QStringLiteral("/usr/share/ktuberling/sounds/de"));
    const QStringList remote = AudioFixtures::recordingsIn(QStringLiteral("/usr/share/ktuberling/sounds/uk"));
    ASSERT_FALSE(owner.isEmpty() || remote.isEmpty()) << "ktuberling-data is not installed";
    QTemporaryDir dir;
    const AudioFixtures::GeneratedCall call =
        AudioFixtures::ownerOverRemoteCall(dir.filePath(QStringLiteral("call.wav")), owner, 3, remote, 7, row.leakDB, row.noiseDBFS);
    const std::vector<float> mic = AudioFixtures::channelSamples(call.path, 0, kOwnerRate);
    const std::vector<float> voice = AudioFixtures::channelSamples(call.ownerTrack, 0, kOwnerRate);
    const std::vector<float> far = AudioFixtures::channelSamplesAtDrift(call.path, 1, kOwnerRate, row.ppm);
    // The remote side as it reaches the microphone, in the call's own time.
    std::vector<float> heard = AudioFixtures::channelSamples(call.path, 1, kOwnerRate);
    heard.insert(heard.begin(), size_t(0.060 * kOwnerRate), 0.0f);

    const auto result = EchoCanceller::process(mic, far, 1.0f);
    ASSERT_TRUE(result && result->applied) << row.name;
    const EchoScore::Score score = EchoScore::score(mic, result->cleaned, voice, heard);

    // Where the remote side speaks alone, what is left against the speech gate.
    const std::vector<float> levels = SpeechGate::frameLevels(result->cleaned);
    const float enter = SpeechGate::thresholds(levels).enter;
    const size_t frames = levels.size(), frame = SpeechGate::frameSamples;
    std::vector<float> alone;
    for (size_t f = 0; f < frames; ++f) {
        bool remoteHeard = false, ownerNear = false;
        for (size_t i = f * frame; i < (f + 1) * frame && i < heard.size(); i += 32) remoteHeard = remoteHeard || std::fabs(heard[i]) > 0.01f;
        const size_t from = f >= 25 ? (f - 25) * frame : 0, to = std::min(voice.size(), (f + 26) * frame);
        for (size_t i = from; i < to && !ownerNear; i += 32) ownerNear = std::fabs(voice[i]) > 0.002f;
        if (remoteHeard && !ownerNear) alone.push_back(levels[f]);
    }
    ASSERT_GT(alone.size(), 300u);
    const size_t passing = size_t(std::count_if(alone.begin(), alone.end(), [&](float l) { return l >= enter; }));
    std::sort(alone.begin(), alone.end());
    const double loudest = 20 * std::log10(std::max(1e-9f, alone[alone.size() * 99 / 100]) / enter);

    std::printf("%-18s %2d of %2zu spans cut, owner median %+.2f dB, worst %+.1f dB, echo in double talk %+.1f dB | "
                "alone: %zu of %zu frames over the gate, 99th percentile %+.1f dB against it\n",
                row.name, score.cut, score.spans.size(), score.medianGainDB, score.worstGainDB, score.leftInDoubleTalkDB,
                passing, alone.size(), loudest);
    ASSERT_GE(score.spans.size(), 20u) << row.name;
    EXPECT_GE(score.medianGainDB, -1.0) << row.name;
    EXPECT_EQ(score.cut, 0) << row.name;
    EXPECT_LE(score.leftInDoubleTalkDB, -18.0) << row.name;
    EXPECT_LE(double(passing), 0.01 * double(alone.size())) << row.name;
    EXPECT_LT(loudest, -3.0) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnerOverEcho,
                         ::testing::Values(OwnerRow{"leak8_noise60", -8, -60, 0}, OwnerRow{"leak8_noise60_drift", -8, -60, 100},
                                           OwnerRow{"leak8_noise45", -8, -45, 0}, OwnerRow{"leak8_noise45_drift", -8, -45, 100},
                                           OwnerRow{"leak14_noise60", -14, -60, 0}, OwnerRow{"leak14_noise60_drift", -14, -60, 100},
                                           OwnerRow{"leak14_noise45", -14, -45, 0}, OwnerRow{"leak14_noise45_drift", -14, -45, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
