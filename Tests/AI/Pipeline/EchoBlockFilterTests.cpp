#include "EchoBlockFilter.h"
#include "EchoCanceller.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

constexpr size_t kBlock = EchoBlockFilter::block;

// `x` through the impulse response `h`.
std::vector<float> blockThrough(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<float> y(x.size(), 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        double sum = 0;
        for (size_t k = 0; k < h.size() && k <= i; ++k) sum += double(h[k]) * x[i - k];
        y[i] = float(sum);
    }
    return y;
}

// What the filter leaves of `d`, block by block, learning where `learn` says so.
std::vector<float> blockFiltered(EchoBlockFilter& filter, const std::vector<float>& x, const std::vector<float>& d,
                            const std::function<bool(size_t)>& learn) {
    std::vector<float> e(d.size(), 0.0f);
    for (size_t first = 0; first < d.size(); first += kBlock) {
        const size_t count = std::min(kBlock, d.size() - first);
        std::vector<float> block(kBlock, 0.0f);
        std::copy(x.begin() + long(first), x.begin() + long(first + count), block.begin());
        filter.step(block.data(), d.data() + first, e.data() + first, count, learn(first));
    }
    return e;
}

double blockPowerDB(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return 10 * std::log10(sum / double(to - from) + 1e-20);
}

// A room's echo: the first arrival 3 ms in, its sound dying away by 30 dB
// over the next 100 ms, past the 32 ms of the filter in time.
std::vector<float> blockRoom() {
    std::vector<float> h = Signals::noise(1650, 0.02f, 5);
    for (size_t k = 0; k < h.size(); ++k) h[k] *= float(std::pow(10.0, -1.5 * double(k) / double(h.size())));
    h[48] += 0.3f;
    return h;
}

TEST(EchoBlockFilter, TakesAwayARoomsSoundPastTheReachOfTheFilterInTime) {
    const size_t n = 8 * 16000;
    const std::vector<float> x = Signals::noise(n, 0.1f, 1);
    const std::vector<float> d = Signals::plus(blockThrough(x, blockRoom()), Signals::noise(n, 1e-5f, 2));
    EchoBlockFilter filter(8);
    const std::vector<float> e = blockFiltered(filter, x, d, [](size_t) { return true; });
    const std::vector<float> inTime = EchoCanceller::nlms(d, x);
    const size_t from = n - 2 * 16000;
    EXPECT_GT(blockPowerDB(d, from, n) - blockPowerDB(e, from, n), 35.0);
    EXPECT_LT(blockPowerDB(d, from, n) - blockPowerDB(inTime, from, n), 25.0) << "the room no longer reaches past the filter in time";
}

// The learner hears a voice of the channel's own nobody told it about: the
// output keeps the weights it had, and the learner is set back to them.
TEST(EchoBlockFilter, AVoiceNobodyMarkedPullsTheLearnerButNotTheOutput) {
    const size_t n = 8 * 16000, voiceFrom = 4 * 16000, voiceTo = 5 * 16000;
    const std::vector<float> x = Signals::noise(n, 0.1f, 3);
    const std::vector<float> echo = blockThrough(x, blockRoom());
    std::vector<float> voice = Signals::noise(n, 0.1f, 4);
    std::fill(voice.begin(), voice.begin() + long(voiceFrom), 0.0f);
    std::fill(voice.begin() + long(voiceTo), voice.end(), 0.0f);
    const std::vector<float> d = Signals::plus(Signals::plus(echo, voice), Signals::noise(n, 1e-5f, 5));
    EchoBlockFilter filter(8);
    const std::vector<float> e = blockFiltered(filter, x, d, [](size_t) { return true; });
    // Over the voice, what is left is the voice and hardly any echo.
    std::vector<float> echoLeft(n);
    for (size_t i = 0; i < n; ++i) echoLeft[i] = e[i] - voice[i];
    EXPECT_GT(blockPowerDB(echo, voiceFrom, voiceTo) - blockPowerDB(echoLeft, voiceFrom, voiceTo), 25.0);
    // And right after it the echo is gone again.
    EXPECT_GT(blockPowerDB(echo, voiceTo + 8000, n) - blockPowerDB(e, voiceTo + 8000, n), 30.0);
}

// Started from the weights of the filter in time, the long filter removes
// the echo they cover from its first block, before it learns anything.
TEST(EchoBlockFilter, StartsFromWhatTheFilterInTimeLearnt) {
    const size_t n = 16000;
    const std::vector<float> x = Signals::noise(n, 0.1f, 6);
    std::vector<float> h(300, 0.0f);
    h[48] = 0.4f, h[120] = -0.2f, h[299] = 0.1f;
    const std::vector<float> d = Signals::plus(blockThrough(x, h), Signals::noise(n, 1e-5f, 7));
    std::vector<float> weights(size_t(EchoCanceller::taps), 0.0f);  // oldest sample first
    for (size_t k = 0; k < h.size(); ++k) weights[weights.size() - 1 - k] = h[k];
    EchoBlockFilter filter(8);
    filter.startFrom(weights);
    const std::vector<float> e = blockFiltered(filter, x, d, [](size_t) { return false; });
    EXPECT_GT(blockPowerDB(d, kBlock, 4 * kBlock) - blockPowerDB(e, kBlock, 4 * kBlock), 50.0);
}

}  // namespace
