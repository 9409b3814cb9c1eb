#include "EchoFilter.h"

#include "EchoKernels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kEchoRegularisation = 0.001;
constexpr double kEchoAdaptFloor = 0.0512;
// A voice of the channel's own holds the filter for 30 ms after it.
constexpr int kTalkHoldBlocks = 3;
constexpr size_t kSettledBlocks = 25;
// With the learnt echo path, a block carries a voice of the channel's own
// when what is left has more than this share of the estimated echo's energy
// (-5 dB), above a floor of a mean power of 1e-6.
constexpr double kTalkShare = 0.3;
constexpr double kTalkShareMax = 4.0;
constexpr double kTalkLeftMargin = 4.0;
// The estimate's energy is followed as it dies away, 2 dB a block, so a
// room's reverberation after each word still counts as echo.
constexpr double kTalkDecay = 0.63;
constexpr double kTalkFloor = 1e-6 * double(EchoFilter::talkBlock);

}  // namespace

namespace EchoFilter {

void run(const EchoChannel& mic, const EchoChannel& ref, const EchoLag::Track& track, size_t n, Pass& pass, EchoSink& out) {
    using EchoCanceller::taps;
    n = std::min(n, mic.size());
    out.reserve(n);
    const size_t blockCount = (n + talkBlock - 1) / talkBlock;
    if (pass.referenceAlone) pass.referenceAlone->assign(blockCount, false);
    if (pass.blocks) pass.blocks->assign(blockCount, Block{});
    std::vector<float> weights = pass.weights.size() == size_t(taps) ? pass.weights : std::vector<float>(taps, 0.0f);
    // The last blocks where the reference spoke alone, what came in and what
    // the filter left there, to keep the weights that removed the most.
    std::vector<std::pair<double, double>> recent;
    size_t oldest = 0;
    double recentIn = 0, recentOut = 0, best = 0, blockIn = 0, blockOut = 0;
    bool settled = false;
    const auto closeBlock = [&](bool wasMarked) {
        if (!pass.settled || !wasMarked) return;
        if (recent.size() < kSettledBlocks) {
            recent.push_back({blockIn, blockOut});
        } else {
            recentIn -= recent[oldest].first, recentOut -= recent[oldest].second;
            recent[oldest] = {blockIn, blockOut};
            oldest = (oldest + 1) % kSettledBlocks;
        }
        recentIn += blockIn, recentOut += blockOut;
        if (recent.size() == kSettledBlocks && recentOut > 0 && recentIn > best * recentOut) {
            best = recentIn / recentOut;
            *pass.settled = weights;
            settled = true;
        }
    };
    // The reference moved by `lag` (zero outside it), staged a block at a
    // time with the filter's history in front, never as a whole copy.
    std::vector<float> staged, stagedReference, stagedChannel, cleaned, span;
    const auto limit = (long long)std::min(ref.size(), n);
    double energy = 0;
    int hold = 0;
    std::optional<float> threshold = pass.talkThreshold;
    bool talk = false;
    bool marked = false;
    for (size_t block = 0; block < n; block += stage) {
        const size_t count = std::min(stage, n - block);
        EchoLag::aligned(ref, track, (long long)block - taps, count + taps, limit, staged, stagedReference, span);
        if (pass.talkThresholds) threshold = (*pass.talkThresholds)[std::min(block / stage, pass.talkThresholds->size() - 1)];
        // Nothing before the channel's first sample.
        if (block < size_t(taps)) std::fill(staged.begin(), staged.begin() + std::ptrdiff_t(size_t(taps) - block), 0.0f);
        const float* channel = mic.floats(block, count, stagedChannel);
        cleaned.assign(channel, channel + count);
        Block* now = nullptr;
        for (size_t j = 0; j < count; ++j) {
            const size_t i = block + j;
            const size_t b = i / talkBlock;
            if (j % talkBlock == 0) {
                if (pass.blocks) now = &(*pass.blocks)[b];
                if (threshold) {
                    const size_t length = std::min(talkBlock, count - j);
                    const float channelPeak = EchoKernels::peak(channel + j, length);
                    const float referencePeak = EchoKernels::peak(staged.data() + j + 1, taps - 1 + length);
                    const bool loud = channelPeak > *threshold * referencePeak;
                    if (now) now->loud = loud;
                    if (loud) hold = kTalkHoldBlocks + 1;
                    talk = hold > 0;
                    if (hold > 0) --hold;
                }
                if (pass.talk) talk = (*pass.talk)[b];
            }
            const float* x = staged.data() + taps + j;  // x[i]
            energy += double(*x) * double(*x);
            if (i >= size_t(taps)) energy -= double(x[-taps]) * double(x[-taps]);
            if (energy < 0) energy = 0;
            if (j % talkBlock == 0) {
                if (i > 0) closeBlock(marked);
                blockIn = blockOut = 0;
                marked = !talk && energy > kEchoAdaptFloor;
                if (pass.referenceAlone) (*pass.referenceAlone)[b] = marked;
            }
            // Until 512 reference samples exist the filter has nothing to look at;
            // it neither filters nor adapts (reading before the first sample).
            float e = channel[j];
            if (i + 1 >= size_t(taps)) {
                const float* window = x + 1 - taps;
                const float y = EchoKernels::dot(weights.data(), window, taps);
                e = channel[j] - y;
                cleaned[j] = e;
                if (now) {
                    now->echo += double(y) * y;
                    now->left += double(e) * e;
                }
                if (pass.adapt && energy > kEchoAdaptFloor && !talk) {
                    EchoKernels::addScaled(weights.data(), window, float(pass.step * double(e) / (energy + kEchoRegularisation)), taps);
                }
            } else if (now) {
                now->left += double(e) * e;
            }
            if (marked) {
                blockIn += double(channel[j]) * channel[j];
                blockOut += double(e) * e;
            }
            if (pass.alone && marked) {
                pass.alone->in += double(channel[j]) * channel[j];
                pass.alone->out += double(e) * e;
            }
        }
        out.put(cleaned.data(), count);
    }
    if (n > 0) closeBlock(marked);
    if (pass.settled && !settled) *pass.settled = weights;
}

std::vector<bool> talk(const std::vector<Block>& blocks) {
    std::vector<double> envelope(blocks.size());
    double level = 0;
    for (size_t b = 0; b < blocks.size(); ++b) envelope[b] = level = std::max(blocks[b].echo, level * kTalkDecay);
    // What the filter leaves where Geigel hears no voice sets the share: a
    // room whose reverberation outlasts the filter leaves more.
    std::vector<double> ratios;
    for (size_t b = 0; b < blocks.size(); ++b)
        if (!blocks[b].loud && envelope[b] > kTalkFloor) ratios.push_back(blocks[b].left / envelope[b]);
    double share = kTalkShare;
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
        share = std::clamp(kTalkLeftMargin * ratios[ratios.size() / 2], kTalkShare, kTalkShareMax);
    }
    std::vector<bool> talk(blocks.size(), false);
    int hold = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (blocks[b].loud || blocks[b].left > share * envelope[b] + kTalkFloor) hold = kTalkHoldBlocks + 1;
        talk[b] = hold > 0;
        if (hold > 0) --hold;
    }
    return talk;
}

float pathGain(const EchoChannel& mic, const EchoChannel& ref, int lag, size_t n) {
    const long long from = std::max(0LL, (long long)lag);
    const long long to = std::min((long long)std::min(n, mic.size()), (long long)ref.size() + lag);
    double cross = 0, power = 0;
    std::vector<float> stagedChannel, stagedReference;
    for (long long start = from; start < to; start += (long long)EchoKernels::chunk) {
        const size_t count = size_t(std::min((long long)EchoKernels::chunk, to - start));
        const float* x = ref.floats(size_t(start - lag), count, stagedReference);
        cross += double(EchoKernels::dot(mic.floats(size_t(start), count, stagedChannel), x, count));
        power += double(EchoKernels::dot(x, x, count));
    }
    return power > 0 ? float(std::fabs(cross) / power) : 0.0f;
}

std::vector<float> pathGains(const EchoChannel& mic, const EchoChannel& ref, const EchoLag::Track& track, size_t n) {
    n = std::min(n, mic.size());
    const size_t stages = (n + stage - 1) / stage;
    std::vector<double> cross(stages, 0.0), power(stages, 0.0);
    std::vector<float> x, stagedReference, stagedChannel, span;
    const auto limit = (long long)std::min(ref.size(), n);
    for (size_t s = 0; s < stages; ++s) {
        const size_t first = s * stage, count = std::min(stage, n - first);
        EchoLag::aligned(ref, track, (long long)first, count, limit, x, stagedReference, span);
        cross[s] = double(EchoKernels::dot(mic.floats(first, count, stagedChannel), x.data(), count));
        power[s] = EchoKernels::sumOfSquares(x.data(), count);
    }
    double allCross = 0, allPower = 0;
    for (size_t s = 0; s < stages; ++s) allCross += cross[s], allPower += power[s];
    const float whole = allPower > 0 ? float(std::fabs(allCross) / allPower) : 0.0f;
    std::vector<float> gains(stages, whole);
    constexpr size_t reach = 2;
    for (size_t s = 0; s < stages; ++s) {
        double c = 0, p = 0;
        for (size_t t = s >= reach ? s - reach : 0; t < std::min(stages, s + reach + 1); ++t) c += cross[t], p += power[t];
        if (p > kEchoAdaptFloor * double(stage) / double(EchoCanceller::taps)) gains[s] = float(std::fabs(c) / p);
    }
    return gains;
}

void runBlocks(const EchoChannel& mic, const EchoChannel& ref, const EchoLag::Track& track, size_t n, Pass& pass,
               EchoBlockFilter& filter, EchoSink& out, size_t until, const std::vector<float>* gains) {
    constexpr size_t block = EchoBlockFilter::block;
    n = std::min(n, mic.size());
    const size_t end = until ? std::min(n, until) : n;
    out.reserve(end);
    std::vector<bool> ownMarks;
    std::vector<bool>& marks = pass.referenceAlone ? *pass.referenceAlone : ownMarks;
    marks.assign((n + talkBlock - 1) / talkBlock, false);
    filter.restart();
    const auto limit = (long long)std::min(ref.size(), n);
    // The reference over the reach of the filter in time: it is heard where
    // its energy there is, as that filter judges it.
    std::vector<float> x, reach(size_t(EchoCanceller::taps), 0.0f), stagedChannel, stagedReference, span, cleaned(block);
    size_t oldest = 0;
    double energy = 0;
    // The echo path's gain per stage against its median: the reference the
    // long filter hears is moved to it, so the filter need not follow the
    // loudness normalisation of the recording's mix itself.
    double typical = 0;
    if (gains && !gains->empty()) {
        std::vector<float> sorted = *gains;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        typical = sorted[sorted.size() / 2];
    }
    for (size_t first = 0; first < end; first += block) {
        const size_t count = std::min(block, end - first);
        EchoLag::aligned(ref, track, (long long)first, block, limit, x, stagedReference, span);
        const float* channel = mic.floats(first, count, stagedChannel);
        bool talk = false, heard = false;
        for (size_t j = 0; j < count; ++j) {
            const size_t i = first + j;
            energy += double(x[j]) * x[j] - double(reach[oldest]) * reach[oldest];
            reach[oldest] = x[j], oldest = (oldest + 1) % reach.size();
            if (energy < 0) energy = 0;
            const bool blockTalk = pass.talk && (*pass.talk)[i / talkBlock];
            talk = talk || blockTalk;
            heard = heard || energy > kEchoAdaptFloor;
            if (i % talkBlock == 0) marks[i / talkBlock] = !blockTalk && energy > kEchoAdaptFloor;
        }
        if (typical > 0) {
            // Between the stages' middles, the gain moves in a straight line.
            for (size_t j = 0; j < block; ++j) {
                const double at = (double(first + j) - double(stage) / 2.0) / double(stage);
                const size_t s = size_t(std::clamp(std::floor(at), 0.0, double(gains->size() - 1)));
                const size_t next = std::min(s + 1, gains->size() - 1);
                const double share = std::clamp(at - double(s), 0.0, 1.0);
                x[j] *= float(((1 - share) * (*gains)[s] + share * (*gains)[next]) / typical);
            }
        }
        filter.step(x.data(), channel, cleaned.data(), count, pass.adapt && !talk && heard);
        for (size_t j = 0; j < count && pass.alone; ++j) {
            if (!marks[(first + j) / talkBlock]) continue;
            pass.alone->in += double(channel[j]) * channel[j];
            pass.alone->out += double(cleaned[j]) * cleaned[j];
        }
        out.put(cleaned.data(), count);
    }
}

}  // namespace EchoFilter
