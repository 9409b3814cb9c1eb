#include "EchoCanceller.h"

#include "EchoBlockFilter.h"
#include "EchoChannel.h"
#include "EchoFilter.h"
#include "EchoKernels.h"
#include "EchoLag.h"
#include "EchoResidual.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The enhancement is measured on blocks of 0.1 s where the reference is heard.
constexpr size_t kEchoBlock = 1600;
// The long filter: 2,048 taps, 128 ms (measured in bench/echo_canceller_bench
// "owner": the 512 of the filter in time leave a room's sound 15 dB under
// the echo, these about 30 dB).
constexpr size_t kEchoPartitions = 8;
// What it learns over the first 20 seconds serves them (bench "first-lines").
constexpr size_t kEchoFirstSamples = 20 * 16000;

float echoErle(const EchoChannel& mic, const EchoChannel& cleaned, const EchoChannel& ref, int lag, size_t n) {
    n = std::min({n, mic.size(), cleaned.size()});
    double in = 0;
    double out = 0;
    std::vector<float> staged, stagedReference;
    const auto limit = (long long)std::min(ref.size(), n);
    for (size_t from = 0; from + kEchoBlock <= n; from += kEchoBlock) {
        ref.shifted((long long)from - lag, kEchoBlock, limit, staged, stagedReference);
        if (EchoKernels::sumOfSquares(staged.data(), kEchoBlock) / double(kEchoBlock) <= 1e-4) continue;
        in += mic.energy(from, kEchoBlock);
        out += cleaned.energy(from, kEchoBlock);
    }
    if (in > 0 && out > 0) return float(10.0 * std::log10(in / out));
    return 0.0f;
}

// What a pass found and the cleaned channel it made, kept only when it helped.
template <class Out>
struct EchoPass {
    Out cleaned;
    int lag = 0;
    float corr = 0;
    float erleDB = 0;
    bool applied = false;
};

template <class Out>
std::optional<EchoPass<Out>> echoPass(const EchoChannel& mic, const EchoChannel& ref, float minimumERLEdB) {
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= 80000) return std::nullopt;
    if (!mic.audible() || !ref.audible()) return std::nullopt;
    std::optional<EchoLag::BleedWindow> found = EchoLag::bleedWindow(mic, ref);
    // Clocks far apart smear the echo over ten seconds: two show it.
    if (!found || !(found->bleed.corr >= EchoCanceller::echoFound))
        found = EchoLag::bleedWindow(mic, ref, EchoLag::trackWindow);
    if (!found || !(found->bleed.corr >= EchoCanceller::echoFound)) return std::nullopt;
    const EchoCanceller::Bleed* estimate = &found->bleed;
    const EchoLag::Track track = EchoLag::follow(mic, ref, *found, n);
    const EchoLag::Track ahead = track.ahead(EchoFilter::lead);

    // First the filter in time learns the echo path's first 32 ms, holding
    // still where Geigel's detector hears the channel's own voice; with what
    // it learnt, double talk shows as more left over than the echo it
    // estimates, which finds the quieter voice Geigel misses.
    const std::vector<float> gains = EchoFilter::pathGains(mic, ref, track, n);
    std::vector<float> thresholds = gains;
    for (float& t : thresholds) t *= EchoFilter::talkMargin;
    std::vector<EchoFilter::Block> blocks;
    EchoFilter::Pass learn;
    learn.talkThresholds = &thresholds;
    learn.settled = &learn.weights;
    EchoDiscard discard;
    EchoFilter::run(mic, ref, ahead, n, learn, discard);
    EchoFilter::Pass detect;
    detect.talkThresholds = &thresholds;
    detect.adapt = false;
    detect.weights = learn.weights;
    detect.blocks = &blocks;
    EchoFilter::run(mic, ref, ahead, n, detect, discard);
    const std::vector<bool> talk = EchoFilter::talk(blocks);
    // Then the long filter takes the whole path from there, the room's
    // reverberation too, learning where the reference speaks alone: over the
    // call's first seconds once, so that it is settled when it runs over them
    // again for the output.
    EchoBlockFilter filter(kEchoPartitions);
    filter.startFrom(learn.weights);
    EchoFilter::Pass first;
    first.talk = &talk;
    EchoFilter::runBlocks(mic, ref, ahead, n, first, filter, discard, kEchoFirstSamples, &gains);
    std::vector<bool> referenceAlone;
    EchoFilter::AloneEnergy alone;
    EchoFilter::Pass clean;
    clean.talk = &talk;
    clean.referenceAlone = &referenceAlone;
    clean.alone = &alone;
    EchoPass<Out> pass;
    EchoFilter::runBlocks(mic, ref, ahead, n, clean, filter, pass.cleaned, 0, &gains);
    pass.lag = estimate->lag;
    pass.corr = estimate->corr;
    // Judged on the linear filter alone (the residual stage lowers the energy
    // by construction) where the reference speaks alone: where the channel's
    // own voice joins in, that voice rightly stays and would read as echo
    // left, so double talk would switch the pass off for the whole call.
    pass.erleDB = alone.in > 0 && alone.out > 0 ? float(10.0 * std::log10(alone.in / alone.out)) : 0.0f;
    pass.applied = pass.erleDB >= minimumERLEdB;
    if (pass.applied) EchoResidual::suppress(mic, pass.cleaned, talk);
    else pass.cleaned = Out();  // freed at once: a long call holds few channels at once
    return pass;
}

template <class Sample>
std::optional<EchoCanceller::BasicResult<Sample>> echoProcess(const std::vector<Sample>& mic,
                                                              const std::vector<Sample>& ref, float minimumERLEdB) {
    auto pass = echoPass<EchoSamplesOut<Sample>>(EchoSamples<Sample>(mic), EchoSamples<Sample>(ref), minimumERLEdB);
    if (!pass) return std::nullopt;
    EchoCanceller::BasicResult<Sample> result;
    result.lag = pass->lag;
    result.corr = pass->corr;
    result.erleDB = pass->erleDB;
    result.applied = pass->applied;
    if (pass->applied) result.cleaned = std::move(pass->cleaned.samples);
    else result.cleaned = mic;
    return result;
}

std::vector<float> echoFilteredVector(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n,
                                      std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    EchoSamplesOut<float> out;
    EchoFilter::Pass pass;
    pass.talkThreshold = talkThreshold;
    pass.referenceAlone = referenceAlone;
    EchoFilter::run(EchoSamples<float>(mic), EchoSamples<float>(ref), EchoLag::flatTrack(lag), n, pass, out);
    return std::move(out.samples);
}

std::optional<EchoCanceller::Bleed> echoBleed(const EchoChannel& mic, const EchoChannel& ref) {
    const auto found = EchoLag::bleedWindow(mic, ref);
    if (!found) return std::nullopt;
    return found->bleed;
}

}  // namespace

namespace EchoCanceller {

std::optional<Bleed> bleed(const std::vector<float>& mic, const std::vector<float>& ref) {
    return echoBleed(EchoSamples<float>(mic), EchoSamples<float>(ref));
}

std::optional<Bleed> bleed(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref) {
    return echoBleed(EchoSamples<int16_t>(mic), EchoSamples<int16_t>(ref));
}

std::optional<Bleed> bleed(const ChannelFile& mic, const ChannelFile& ref) {
    return echoBleed(EchoFileChannel(mic), EchoFileChannel(ref));
}

std::vector<float> nlms(const std::vector<float>& mic, const std::vector<float>& x) {
    return nlmsShifted(mic, x, 0, std::min(mic.size(), x.size()));
}

std::vector<float> nlmsShifted(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    return echoFilteredVector(mic, ref, lag, n, std::nullopt, nullptr);
}

std::vector<float> filtered(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n,
                            std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    return echoFilteredVector(mic, ref, lag, n, talkThreshold, referenceAlone);
}

float echoPathGain(const std::vector<float>& mic, const std::vector<float>& ref, int lag, size_t n) {
    return EchoFilter::pathGain(EchoSamples<float>(mic), EchoSamples<float>(ref), lag, n);
}

void suppressResidual(const std::vector<float>& mic, std::vector<float>& cleaned, const std::vector<bool>& talk) {
    EchoSamplesOut<float> out;
    out.samples = std::move(cleaned);
    EchoResidual::suppress(EchoSamples<float>(mic), out, talk);
    cleaned = std::move(out.samples);
}

float erleDB(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& x) {
    return erleShifted(mic, cleaned, x, 0, std::min({mic.size(), cleaned.size(), x.size()}));
}

float erleShifted(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& ref,
                  int lag, size_t n) {
    return echoErle(EchoSamples<float>(mic), EchoSamples<float>(cleaned), EchoSamples<float>(ref), lag, n);
}

std::optional<Result> process(const std::vector<float>& mic, const std::vector<float>& ref, float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

std::optional<BasicResult<int16_t>> process(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref,
                                            float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

std::optional<FileResult> process(const ChannelFile& mic, const ChannelFile& ref, float minimumERLEdB) {
    auto pass = echoPass<EchoFileOut>(EchoFileChannel(mic), EchoFileChannel(ref), minimumERLEdB);
    if (!pass) return std::nullopt;
    FileResult result;
    result.lag = pass->lag;
    result.corr = pass->corr;
    result.erleDB = pass->erleDB;
    result.applied = pass->applied;
    if (pass->applied) result.cleaned = std::move(pass->cleaned.file);
    return result;
}

bool systemCancellationAllowed(std::optional<int> micLeadLag) { return !micLeadLag || *micLeadLag >= 0; }

}  // namespace EchoCanceller
