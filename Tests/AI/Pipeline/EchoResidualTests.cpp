#include "EchoCanceller.h"
#include "EchoChannel.h"
#include "EchoResidual.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double residualPowerDB(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return 10 * std::log10(sum / double(to - from) + 1e-20);
}

double residualCorrelation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < to; ++i) ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Speech-like noise: bursts of 0.3 s every half second from `from`, at `level`.
std::vector<float> residualBursts(size_t n, float level, unsigned seed, size_t from = 0) {
    std::vector<float> x = Signals::noise(n, level, seed);
    for (size_t i = 0; i < n; ++i)
        if (i < from || (i - from) % 8000 >= 4800) x[i] = 0.0f;
    return x;
}

// What the filter left of the echo (a twentieth of its estimate, -26 dB) is
// taken away band by band where the channel has no voice of its own; a voice
// of the channel's own, 20 dB above it, stays; nothing is touched where the
// filter estimated no echo, or where no stretch without double talk tells
// what it leaves.
TEST(EchoResidual, WhatTheFilterLeftOfTheEchoIsTakenAwayAndNothingWhereNothingTellsIt) {
    const size_t n = 6 * 16000, half = n / 2;
    const std::vector<float> estimate = Signals::noise(n, 0.1f, 71);
    const std::vector<float> residual = Signals::noise(n, 0.005f, 72);
    std::vector<float> voice = Signals::noise(n, 0.1f, 73);
    std::fill(voice.begin(), voice.begin() + std::ptrdiff_t(half), 0.0f);  // the owner speaks in the second half
    const std::vector<float> left = Signals::plus(residual, voice);
    const std::vector<float> mic = Signals::plus(left, estimate);
    std::vector<bool> talk(n / 160, false);
    std::fill(talk.begin() + std::ptrdiff_t(half / 160), talk.end(), true);
    const struct {
        const char* name;
        std::vector<float> mic;
        std::vector<float> left;
        std::vector<bool> talk;
        double loweredDB;  // over the first half, at least
        bool unchanged;
    } cases[] = {
        {"echo left, then double talk", mic, left, talk, 30.0, false},
        {"no echo estimated", left, left, talk, 0.0, true},
        {"double talk throughout", mic, left, std::vector<bool>(n / 160, true), 0.0, true},
    };
    for (const auto& c : cases) {
        std::vector<float> out = c.left;
        EchoCanceller::suppressResidual(c.mic, out, c.talk);
        ASSERT_EQ(out.size(), n) << c.name;
        if (c.unchanged) {
            EXPECT_EQ(out, c.left) << c.name;
            continue;
        }
        EXPECT_GT(residualPowerDB(c.left, 8000, half - 8000) - residualPowerDB(out, 8000, half - 8000), c.loweredDB) << c.name;
        EXPECT_GT(residualCorrelation(out, voice, half + 8000, n - 8000), 0.95) << c.name;
    }
}

// The remote side's echo as the filter estimated it, what it left of it (a
// thirtieth, -30 dB, following the echo word by word) and the channel's
// steady noise (-66 dBFS). The leak is measured against that noise, not
// inflated by it where the echo is quiet.
TEST(EchoResidual, TheLeakIsMeasuredAboveTheSteadyNoise) {
    const size_t n = 10 * 16000;
    const std::vector<float> estimate = residualBursts(n, 0.1f, 81);
    std::vector<float> left = residualBursts(n, 0.1f / std::sqrt(1000.0f), 82);
    left = Signals::plus(left, Signals::noise(n, 0.0005f, 83));
    const std::vector<float> mic = Signals::plus(left, estimate);
    const EchoResidual::Measure m = EchoResidual::measure(EchoSamples<float>(mic), EchoSamples<float>(left), std::vector<bool>(n / 160, false));
    ASSERT_EQ(m.leak.size(), 6u);  // the last of a single frame
    for (size_t g = 0; g < m.leak.size(); ++g)
        for (size_t b = 2; b < EchoResidual::bands; ++b) {
            // The 95th percentile of the frames' shares: a few dB above the thirtieth.
            const double leakDB = 10 * std::log10(double(m.leak[g][b]));
            EXPECT_GT(leakDB, -31.0) << g << " " << b;
            EXPECT_LT(leakDB, -18.0) << g << " " << b;
        }
}

// The owner speaks over the remote side twice for a second and a half, 10
// dB under its echo, and nothing told the stage so: the owner's voice keeps
// its level and the echo left over it is what the filter left (-30 dB);
// where the remote side speaks alone its echo goes deep; in its pause the
// steady noise stays as it is.
TEST(EchoResidual, TheOwnersVoiceUnderALouderEchoKeepsItsLevel) {
    const size_t n = 10 * 16000, pauseFrom = 48000, pauseTo = 64000;
    std::vector<float> estimate = residualBursts(n, 0.1f, 91);
    std::vector<float> residual = residualBursts(n, 0.1f / std::sqrt(1000.0f), 92);
    for (std::vector<float>* x : {&estimate, &residual}) std::fill(x->begin() + long(pauseFrom), x->begin() + long(pauseTo), 0.0f);
    const std::vector<float> noise = Signals::noise(n, 0.0005f, 94);
    const std::vector<float> talking = Signals::noise(n, 0.1f / std::sqrt(10.0f), 93);
    std::vector<float> voice(n, 0.0f);
    const std::pair<size_t, size_t> spans[] = {{72000, 96000}, {128000, 152000}};
    for (const auto& [from, to] : spans) std::copy(talking.begin() + long(from), talking.begin() + long(to), voice.begin() + long(from));
    const std::vector<float> left = Signals::plus(Signals::plus(residual, voice), noise);
    EchoSamplesOut<float> out;
    out.samples = left;
    EchoResidual::suppress(EchoSamples<float>(Signals::plus(left, estimate)), out, std::vector<bool>(n / 160, false));
    // The owner's gain: the output's projection on the voice, per span.
    for (const auto& [from, to] : spans) {
        double ov = 0, vv = 0;
        for (size_t i = from; i < to; ++i) ov += double(out.samples[i]) * voice[i], vv += double(voice[i]) * voice[i];
        EXPECT_GT(20 * std::log10(ov / vv), -0.5) << from;
    }
    // The remote side alone, in its words: 20 dB under what the filter left.
    std::vector<float> words, before;
    for (size_t i = 8000; i < pauseFrom; ++i)
        if (estimate[i] != 0.0f) words.push_back(out.samples[i]), before.push_back(left[i]);
    EXPECT_GT(residualPowerDB(before, 0, before.size()) - residualPowerDB(words, 0, words.size()), 20.0);
    // Its pause, after the room's sound: the noise as it was.
    EXPECT_NEAR(residualPowerDB(out.samples, pauseFrom + 8000, pauseTo - 1000), residualPowerDB(noise, pauseFrom + 8000, pauseTo - 1000), 0.5);
}

}  // namespace
