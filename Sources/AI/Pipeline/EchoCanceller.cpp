#include "EchoCanceller.h"

#include "ChannelFile.h"
#include "Pcm16.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>

namespace {

constexpr size_t kEchoWindowMax = 160000;
constexpr size_t kEchoScanStep = 16000;
constexpr size_t kEchoLagCount = 2 * EchoCanceller::maxLag + 1;
constexpr size_t kEchoLagChunk = 4096;  // samples of the reference per pass, kept in the first-level cache
constexpr float kEchoStep = 0.5f;
constexpr double kEchoRegularisation = 0.001;
constexpr double kEchoAdaptFloor = 0.0512;
constexpr size_t kEchoBlock = 1600;
constexpr size_t kEchoStage = 16000;
// Double talk (Geigel's detector): a block of 10 ms whose peak in the
// channel is above the threshold times the reference's peak over the
// filter's reach carries a voice of the channel's own. The filter holds its
// weights then and for 30 ms after, so that voice never pulls the weights
// away from the echo path. The threshold is 1.5 times the measured echo path
// gain: a peak 3.5 dB above the expected echo is not echo (measured in
// bench/echo_canceller_bench: 1.0 froze on the echo's own reverberation,
// 2.0 let the owner's quieter words through to the residual stage).
constexpr size_t kTalkBlock = 160;
constexpr int kTalkHoldBlocks = 3;
constexpr float kTalkMargin = 1.5f;
// What is left where the reference speaks alone is residual echo: lowered by
// 20 dB, ramped over each block so no step is heard.
constexpr float kResidualGain = 0.1f;
// The learnt echo path: the weights that removed the most echo over a
// quarter of a second of blocks where the reference spoke alone. From there
// the filter follows the path in smaller steps, so a voice the detector
// missed pulls it less far (0.1: measured in bench/echo_canceller_bench, 15
// dB more echo removed where double talk is frequent than at 0.5).
constexpr size_t kSettledBlocks = 25;
constexpr double kSettledStep = 0.1;
// With it, a block carries a voice of the channel's own when what is left
// has more than this share of the estimated echo's energy (-5 dB), above a
// floor of a mean power of 1e-6.
constexpr double kTalkShare = 0.3;
constexpr double kTalkShareMax = 4.0;
constexpr double kTalkLeftMargin = 4.0;
// The estimate's energy is followed as it dies away, 2 dB a block, so a
// room's reverberation after each word still counts as echo.
constexpr double kTalkDecay = 0.63;
constexpr double kTalkFloor = 1e-6 * double(kTalkBlock);
static_assert(kEchoStage % kTalkBlock == 0);


// Eight lanes: two SSE registers by default, one AVX register in the AVX2
// build of the hot loops. No FMA either way, so both builds round alike.
// The vectors never cross a call that is not inlined in this file, so the
// note about their calling convention does not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float EchoVec __attribute__((vector_size(32)));

inline EchoVec echoLoad(const float* p) {
    EchoVec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void echoStore(float* p, EchoVec v) { std::memcpy(p, &v, sizeof v); }

inline float echoSum(EchoVec v) { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); }

// Dot product in float with four vector accumulators; callers keep n small
// enough (a few thousand) that float sums stay accurate.
__attribute__((target_clones("avx2", "default"))) float echoDot(const float* a, const float* b, size_t n) {
    EchoVec s0{}, s1{}, s2{}, s3{};
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 += echoLoad(a + i) * echoLoad(b + i);
        s1 += echoLoad(a + i + 8) * echoLoad(b + i + 8);
        s2 += echoLoad(a + i + 16) * echoLoad(b + i + 16);
        s3 += echoLoad(a + i + 24) * echoLoad(b + i + 24);
    }
    float sum = echoSum((s0 + s1) + (s2 + s3));
    for (const float* end = a + n; a + i != end; ++i) sum += a[i] * b[i];
    return sum;
}

__attribute__((target_clones("avx2", "default"))) float echoPeak(const float* a, size_t n) {
    float peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(a[i]));
    return peak;
}

// a[i] += scale * b[i]
__attribute__((target_clones("avx2", "default"))) void echoAddScaled(float* a, const float* b, float scale, size_t n) {
    const EchoVec s{scale, scale, scale, scale, scale, scale, scale, scale};
    size_t i = 0;
    for (; i + 8 <= n; i += 8) echoStore(a + i, echoLoad(a + i) + s * echoLoad(b + i));
    for (float* end = a + n; a + i != end; ++i) a[i] += scale * b[i];
}
#pragma GCC diagnostic pop

double echoSumOfSquares(const float* a, size_t n) {
    double total = 0;
    for (size_t from = 0; from < n; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, n - from);
        total += double(echoDot(a + from, a + from, count));
    }
    return total;
}

// Channels come as floats, as 16-bit samples (Pcm16) or as a ChannelFile;
// the arithmetic is float either way, on 16-bit samples widened a chunk at a
// time, so all give what the floats of the same samples give.
inline float echoValue(float sample) { return sample; }
inline float echoValue(int16_t sample) { return Pcm16::toFloat(sample); }

template <class Sample>
Sample echoSample(float value) {
    if constexpr (std::is_same_v<Sample, float>) return value;
    else return Pcm16::fromFloat(value);
}

// A channel in memory, read a range at a time: floats are handed out as they
// are, 16-bit samples widened into `staged`.
template <class Sample>
class EchoVector {
public:
    explicit EchoVector(const std::vector<Sample>& samples) : m_samples(samples) {}
    size_t size() const { return m_samples.size(); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        const Sample* p = m_samples.data() + from;
        if constexpr (std::is_same_v<Sample, float>) {
            return p;
        } else {
            staged.resize(n);
            for (size_t i = 0; i < n; ++i) staged[i] = echoValue(p[i]);
            return staged.data();
        }
    }

private:
    const std::vector<Sample>& m_samples;
};

// A channel on disk, read a range at a time.
class EchoFile {
public:
    explicit EchoFile(const ChannelFile& file) : m_file(file) {}
    size_t size() const { return m_file.size(); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        m_file.read(from, n, staged);
        return staged.data();
    }

private:
    const ChannelFile& m_file;
};

// The cleaned channel as it is made: in memory, appended and read back.
template <class Sample>
class EchoVectorOut {
public:
    std::vector<Sample> samples;
    void reserve(size_t n) { samples.reserve(n); }
    size_t size() const { return samples.size(); }
    void put(const float* p, size_t n) {
        for (size_t i = 0; i < n; ++i) samples.push_back(echoSample<Sample>(p[i]));
    }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        return EchoVector<Sample>(samples).floats(from, n, staged);
    }
    void store(size_t from, const float* p, size_t n) {
        for (size_t i = 0; i < n; ++i) samples[from + i] = echoSample<Sample>(p[i]);
    }
};

// The same on disk.
class EchoFileOut {
public:
    ChannelFile file;
    void reserve(size_t) {}
    size_t size() const { return file.size(); }
    void put(const float* p, size_t n) { file.append(std::span<const float>(p, n)); }
    const float* floats(size_t from, size_t n, std::vector<float>& staged) const {
        file.read(from, n, staged);
        return staged.data();
    }
    void store(size_t from, const float* p, size_t n) {
        m_narrow.resize(n);
        std::transform(p, p + n, m_narrow.begin(), Pcm16::fromFloat);
        file.overwrite(from, m_narrow);
    }

private:
    std::vector<int16_t> m_narrow;
};

template <class Channel>
double echoEnergy(const Channel& channel, size_t first, size_t n) {
    std::vector<float> staged;
    double total = 0;
    for (size_t from = 0; from < n; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, n - from);
        const float* chunk = channel.floats(first + from, count, staged);
        total += double(echoDot(chunk, chunk, count));
    }
    return total;
}

// `count` samples of the reference from `first` on (which may lie before its
// start) into `out`, zero outside [0, limit).
template <class Channel>
void echoShifted(const Channel& ref, long long first, size_t count, long long limit, std::vector<float>& out,
                 std::vector<float>& staged) {
    out.assign(count, 0.0f);
    const long long from = std::max(first, 0LL);
    const long long to = std::min(first + (long long)count, limit);
    if (from >= to) return;
    const float* p = ref.floats(size_t(from), size_t(to - from), staged);
    std::copy(p, p + (to - from), out.begin() + std::ptrdiff_t(from - first));
}

template <class Channel>
bool echoAudible(const Channel& channel) {
    std::vector<float> staged;
    for (size_t from = 0; from < channel.size(); from += kEchoStage) {
        const size_t count = std::min(kEchoStage, channel.size() - from);
        const float* p = channel.floats(from, count, staged);
        if (std::any_of(p, p + count, [](float x) { return std::fabs(x) > 0.001f; })) return true;
    }
    return false;
}

template <class Mic, class Ref>
std::optional<EchoCanceller::Bleed> echoBleed(const Mic& mic, const Ref& ref) {
    using EchoCanceller::maxLag;
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= kEchoLagCount) return std::nullopt;
    const size_t window = std::min(n - kEchoLagCount, kEchoWindowMax);
    if (window <= kEchoScanStep) return std::nullopt;

    size_t start = 0;
    double refEnergy = 0;
    bool found = false;
    for (size_t candidate = maxLag; candidate + window + maxLag <= n; candidate += kEchoScanStep) {
        const double energy = echoEnergy(ref, candidate, window);
        if (!found || energy > refEnergy) {
            start = candidate;
            refEnergy = energy;
            found = true;
        }
    }
    if (!found || !(refEnergy > 0)) return std::nullopt;

    // C(k) for every lag, a chunk of the reference at a time so it stays in
    // cache while every lag passes over it; chunk sums are added in double.
    std::vector<double> correlation(kEchoLagCount, 0.0);
    const size_t channelStart = start - maxLag;
    std::vector<float> stagedReference, stagedChannel;
    for (size_t from = 0; from < window; from += kEchoLagChunk) {
        const size_t count = std::min(kEchoLagChunk, window - from);
        const float* r = ref.floats(start + from, count, stagedReference);
        const float* c = mic.floats(channelStart + from, count + kEchoLagCount - 1, stagedChannel);
        for (size_t k = 0; k < kEchoLagCount; ++k) {
            correlation[k] += double(echoDot(c + k, r, count));
        }
    }
    size_t best = 0;
    for (size_t k = 1; k < kEchoLagCount; ++k) {
        if (std::fabs(correlation[k]) > std::fabs(correlation[best])) best = k;
    }
    const double channelEnergy = echoEnergy(mic, channelStart + best, window);
    const double peak = std::fabs(correlation[best]);
    return EchoCanceller::Bleed{int(best) - maxLag, float(peak / (std::sqrt(refEnergy * channelEnergy) + 1e-9))};
}

// The channel's energy before and after the filter over the blocks where the
// reference speaks alone.
struct EchoAloneEnergy {
    double in = 0;
    double out = 0;
};

// One block of a pass: the energy of the filter's echo estimate and of what
// is left, and whether Geigel's detector heard a voice of the channel's own.
struct EchoBlock {
    double echo = 0;
    double left = 0;
    bool loud = false;
};

// How one pass of the filter runs and what it reports.
struct EchoFilterRun {
    // Double talk by Geigel's detector at this threshold, or as found before, per block.
    std::optional<float> talkThreshold;
    const std::vector<bool>* talk = nullptr;
    bool adapt = true;
    double step = kEchoStep;
    std::vector<float> weights;  // where the filter starts; empty: at zero
    // Each filled when given: per block, whether the reference is active and
    // the channel has no voice of its own; the energies there; the weights
    // deep inside the last long stretch of such blocks (else the last ones);
    // every block's energies.
    std::vector<bool>* referenceAlone = nullptr;
    EchoAloneEnergy* alone = nullptr;
    std::vector<float>* settled = nullptr;
    std::vector<EchoBlock>* blocks = nullptr;
};

// The cleaned channel goes to `out` a block at a time; adaptation holds
// during double talk.
template <class Mic, class Ref, class Out>
void echoFiltered(const Mic& mic, const Ref& ref, int lag, size_t n, EchoFilterRun& run, Out& out) {
    using EchoCanceller::taps;
    n = std::min(n, mic.size());
    out.reserve(n);
    const size_t blockCount = (n + kTalkBlock - 1) / kTalkBlock;
    if (run.referenceAlone) run.referenceAlone->assign(blockCount, false);
    if (run.blocks) run.blocks->assign(blockCount, EchoBlock{});
    std::vector<float> weights = run.weights.size() == size_t(taps) ? run.weights : std::vector<float>(taps, 0.0f);
    // The last blocks where the reference spoke alone, what came in and what
    // the filter left there, to keep the weights that removed the most.
    std::vector<std::pair<double, double>> recent;
    size_t oldest = 0;
    double recentIn = 0, recentOut = 0, best = 0, blockIn = 0, blockOut = 0;
    bool settled = false;
    const auto closeBlock = [&](bool wasMarked) {
        if (!run.settled || !wasMarked) return;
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
            *run.settled = weights;
            settled = true;
        }
    };
    // The reference moved by `lag` (zero outside it), staged a block at a
    // time with the filter's history in front, never as a whole copy.
    std::vector<float> staged, stagedReference, stagedChannel, cleaned;
    const auto limit = (long long)std::min(ref.size(), n);
    double energy = 0;
    int hold = 0;
    bool talk = false;
    bool marked = false;
    for (size_t block = 0; block < n; block += kEchoStage) {
        const size_t count = std::min(kEchoStage, n - block);
        echoShifted(ref, (long long)block - taps - lag, count + taps, limit, staged, stagedReference);
        // Nothing before the channel's first sample.
        if (block < size_t(taps)) std::fill(staged.begin(), staged.begin() + std::ptrdiff_t(size_t(taps) - block), 0.0f);
        const float* channel = mic.floats(block, count, stagedChannel);
        cleaned.assign(channel, channel + count);
        EchoBlock* now = nullptr;
        for (size_t j = 0; j < count; ++j) {
            const size_t i = block + j;
            const size_t b = i / kTalkBlock;
            if (j % kTalkBlock == 0) {
                if (run.blocks) now = &(*run.blocks)[b];
                if (run.talkThreshold) {
                    const size_t length = std::min(kTalkBlock, count - j);
                    const float channelPeak = echoPeak(channel + j, length);
                    const float referencePeak = echoPeak(staged.data() + j + 1, taps - 1 + length);
                    const bool loud = channelPeak > *run.talkThreshold * referencePeak;
                    if (now) now->loud = loud;
                    if (loud) hold = kTalkHoldBlocks + 1;
                    talk = hold > 0;
                    if (hold > 0) --hold;
                }
                if (run.talk) talk = (*run.talk)[b];
            }
            const float* x = staged.data() + taps + j;  // x[i]
            energy += double(*x) * double(*x);
            if (i >= size_t(taps)) energy -= double(x[-taps]) * double(x[-taps]);
            if (energy < 0) energy = 0;
            if (j % kTalkBlock == 0) {
                if (i > 0) closeBlock(marked);
                blockIn = blockOut = 0;
                marked = !talk && energy > kEchoAdaptFloor;
                if (run.referenceAlone) (*run.referenceAlone)[b] = marked;
            }
            // Until 512 reference samples exist the filter has nothing to look at;
            // it neither filters nor adapts (reading before the first sample).
            float e = channel[j];
            if (i + 1 >= size_t(taps)) {
                const float* window = x + 1 - taps;
                const float y = echoDot(weights.data(), window, taps);
                e = channel[j] - y;
                cleaned[j] = e;
                if (now) {
                    now->echo += double(y) * y;
                    now->left += double(e) * e;
                }
                if (run.adapt && energy > kEchoAdaptFloor && !talk) {
                    echoAddScaled(weights.data(), window, float(run.step * double(e) / (energy + kEchoRegularisation)), taps);
                }
            } else if (now) {
                now->left += double(e) * e;
            }
            if (marked) {
                blockIn += double(channel[j]) * channel[j];
                blockOut += double(e) * e;
            }
            if (run.alone && marked) {
                run.alone->in += double(channel[j]) * channel[j];
                run.alone->out += double(e) * e;
            }
        }
        out.put(cleaned.data(), count);
    }
    if (n > 0) closeBlock(marked);
    if (run.settled && !settled) *run.settled = weights;
}

// A pass's output that nobody reads.
class EchoDiscard {
public:
    void reserve(size_t) {}
    void put(const float*, size_t) {}
};

// Double talk per block, found with a filter that has learnt the echo path:
// what is left after its estimate outweighs a share of that estimate, or
// Geigel's detector hears a voice; held for a few blocks after.
std::vector<bool> echoTalk(const std::vector<EchoBlock>& blocks) {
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

// <mic, x> / <x, x> over the overlap of the channel and the moved reference.
template <class Mic, class Ref>
float echoGain(const Mic& mic, const Ref& ref, int lag, size_t n) {
    const long long from = std::max(0LL, (long long)lag);
    const long long to = std::min((long long)std::min(n, mic.size()), (long long)ref.size() + lag);
    double cross = 0, power = 0;
    std::vector<float> stagedChannel, stagedReference;
    for (long long start = from; start < to; start += (long long)kEchoLagChunk) {
        const size_t count = size_t(std::min((long long)kEchoLagChunk, to - start));
        const float* x = ref.floats(size_t(start - lag), count, stagedReference);
        cross += double(echoDot(mic.floats(size_t(start), count, stagedChannel), x, count));
        power += double(echoDot(x, x, count));
    }
    return power > 0 ? float(std::fabs(cross) / power) : 0.0f;
}

// Over a stage of blocks at a time: read, lowered, stored back.
template <class Out>
void echoSuppress(Out& cleaned, const std::vector<bool>& referenceAlone) {
    float gain = 1.0f;
    std::vector<float> staged, lowered;
    constexpr size_t blocksPerStage = kEchoStage / kTalkBlock;
    for (size_t stage = 0; stage < referenceAlone.size(); stage += blocksPerStage) {
        const size_t first = stage * kTalkBlock;
        if (first >= cleaned.size()) break;
        const size_t count = std::min(kEchoStage, cleaned.size() - first);
        const float* values = cleaned.floats(first, count, staged);
        lowered.assign(values, values + count);
        for (size_t b = stage; b < std::min(referenceAlone.size(), stage + blocksPerStage); ++b) {
            // Only inside a run of marked blocks: the owner's first and last
            // sounds around double talk are never ramped down.
            const bool low = referenceAlone[b] && b > 0 && referenceAlone[b - 1] && b + 1 < referenceAlone.size() &&
                             referenceAlone[b + 1];
            const float target = low ? kResidualGain : 1.0f;
            const size_t from = b * kTalkBlock, to = std::min(first + count, from + kTalkBlock);
            for (size_t i = from; i < to; ++i)
                lowered[i - first] *= gain + (target - gain) * float(i - from + 1) / float(kTalkBlock);
            gain = target;
        }
        cleaned.store(first, lowered.data(), count);
    }
}

template <class Mic, class Cleaned, class Ref>
float echoErle(const Mic& mic, const Cleaned& cleaned, const Ref& ref, int lag, size_t n) {
    n = std::min({n, mic.size(), cleaned.size()});
    double in = 0;
    double out = 0;
    std::vector<float> staged, stagedReference;
    const auto limit = (long long)std::min(ref.size(), n);
    for (size_t from = 0; from + kEchoBlock <= n; from += kEchoBlock) {
        echoShifted(ref, (long long)from - lag, kEchoBlock, limit, staged, stagedReference);
        if (echoSumOfSquares(staged.data(), kEchoBlock) / double(kEchoBlock) <= 1e-4) continue;
        in += echoEnergy(mic, from, kEchoBlock);
        out += echoEnergy(cleaned, from, kEchoBlock);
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

template <class Out, class Mic, class Ref>
std::optional<EchoPass<Out>> echoPass(const Mic& mic, const Ref& ref, float minimumERLEdB) {
    const size_t n = std::min(mic.size(), ref.size());
    if (n <= 80000) return std::nullopt;
    if (!echoAudible(mic) || !echoAudible(ref)) return std::nullopt;
    const std::optional<EchoCanceller::Bleed> estimate = echoBleed(mic, ref);
    if (!estimate || !(estimate->corr >= EchoCanceller::echoFound)) return std::nullopt;

    // First the filter learns the echo path, holding still where Geigel's
    // detector hears the channel's own voice; with what it learnt, double
    // talk shows as more left over than the echo it estimates, which finds
    // the quieter voice Geigel misses. Then the filter runs from there,
    // adapting only where the reference speaks alone.
    const float threshold = kTalkMargin * echoGain(mic, ref, estimate->lag, n);
    std::vector<EchoBlock> blocks;
    EchoFilterRun learn;
    learn.talkThreshold = threshold;
    learn.settled = &learn.weights;
    EchoDiscard discard;
    echoFiltered(mic, ref, estimate->lag, n, learn, discard);
    EchoFilterRun detect;
    detect.talkThreshold = threshold;
    detect.adapt = false;
    detect.weights = learn.weights;
    detect.blocks = &blocks;
    echoFiltered(mic, ref, estimate->lag, n, detect, discard);
    const std::vector<bool> talk = echoTalk(blocks);
    std::vector<bool> referenceAlone;
    EchoAloneEnergy alone;
    EchoFilterRun clean;
    clean.talk = &talk;
    clean.step = kSettledStep;
    clean.weights = std::move(learn.weights);
    clean.referenceAlone = &referenceAlone;
    clean.alone = &alone;
    EchoPass<Out> pass;
    echoFiltered(mic, ref, estimate->lag, n, clean, pass.cleaned);
    pass.lag = estimate->lag;
    pass.corr = estimate->corr;
    // Judged on the linear filter alone (the residual stage lowers the energy
    // by construction) where the reference speaks alone: where the channel's
    // own voice joins in, that voice rightly stays and would read as echo
    // left, so double talk would switch the pass off for the whole call.
    pass.erleDB = alone.in > 0 && alone.out > 0 ? float(10.0 * std::log10(alone.in / alone.out)) : 0.0f;
    pass.applied = pass.erleDB >= minimumERLEdB;
    if (pass.applied) echoSuppress(pass.cleaned, referenceAlone);
    else pass.cleaned = Out();  // freed at once: a long call holds few channels at once
    return pass;
}

template <class Sample>
std::optional<EchoCanceller::BasicResult<Sample>> echoProcess(const std::vector<Sample>& mic,
                                                              const std::vector<Sample>& ref, float minimumERLEdB) {
    auto pass = echoPass<EchoVectorOut<Sample>>(EchoVector<Sample>(mic), EchoVector<Sample>(ref), minimumERLEdB);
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

template <class Sample>
std::vector<Sample> echoFilteredVector(const std::vector<Sample>& mic, const std::vector<Sample>& ref, int lag, size_t n,
                                       std::optional<float> talkThreshold, std::vector<bool>* referenceAlone) {
    EchoVectorOut<Sample> out;
    EchoFilterRun run;
    run.talkThreshold = talkThreshold;
    run.referenceAlone = referenceAlone;
    echoFiltered(EchoVector<Sample>(mic), EchoVector<Sample>(ref), lag, n, run, out);
    return std::move(out.samples);
}

}  // namespace

namespace EchoCanceller {

std::optional<Bleed> bleed(const std::vector<float>& mic, const std::vector<float>& ref) {
    return echoBleed(EchoVector<float>(mic), EchoVector<float>(ref));
}

std::optional<Bleed> bleed(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref) {
    return echoBleed(EchoVector<int16_t>(mic), EchoVector<int16_t>(ref));
}

std::optional<Bleed> bleed(const ChannelFile& mic, const ChannelFile& ref) {
    return echoBleed(EchoFile(mic), EchoFile(ref));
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
    return echoGain(EchoVector<float>(mic), EchoVector<float>(ref), lag, n);
}

void suppressResidual(std::vector<float>& cleaned, const std::vector<bool>& referenceAlone) {
    EchoVectorOut<float> out;
    out.samples = std::move(cleaned);
    echoSuppress(out, referenceAlone);
    cleaned = std::move(out.samples);
}

float erleDB(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& x) {
    return erleShifted(mic, cleaned, x, 0, std::min({mic.size(), cleaned.size(), x.size()}));
}

float erleShifted(const std::vector<float>& mic, const std::vector<float>& cleaned, const std::vector<float>& ref,
                  int lag, size_t n) {
    return echoErle(EchoVector<float>(mic), EchoVector<float>(cleaned), EchoVector<float>(ref), lag, n);
}

std::optional<Result> process(const std::vector<float>& mic, const std::vector<float>& ref, float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

std::optional<BasicResult<int16_t>> process(const std::vector<int16_t>& mic, const std::vector<int16_t>& ref,
                                            float minimumERLEdB) {
    return echoProcess(mic, ref, minimumERLEdB);
}

std::optional<FileResult> process(const ChannelFile& mic, const ChannelFile& ref, float minimumERLEdB) {
    auto pass = echoPass<EchoFileOut>(EchoFile(mic), EchoFile(ref), minimumERLEdB);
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
