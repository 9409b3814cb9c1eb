#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "ProbeText.h"
#include "SpeechGate.h"

#include <QElapsedTimer>

#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

float PipelineProbes::segmentLevel(const std::vector<float>& samples, float start, float end) {
    const double lo = std::max(0.0, std::trunc(double(start) * 16000.0));
    const double hi = std::min(double(samples.size()), std::trunc(double(end) * 16000.0));
    if (!(lo < hi)) return 0;
    double sum = 0;
    for (size_t i = size_t(lo); i < size_t(hi); ++i) sum += double(samples[i]) * double(samples[i]);
    return float(std::sqrt(sum / (hi - lo)));
}

namespace {

// The segments' distinct tokens, each as its place in the order of rarity
// (rarest first, over both channels), ascending, in one flat array.
struct ProbeTokenSets {
    std::vector<uint32_t> tokens;
    std::vector<size_t> starts{0};

    size_t count() const { return starts.size() - 1; }
    uint32_t size(size_t i) const { return uint32_t(starts[i + 1] - starts[i]); }
    const uint32_t* at(size_t i) const { return tokens.data() + starts[i]; }
};

// How many tokens two texts of these sizes must share for their similarity
// to be above `threshold` (shared > threshold x union), rounded toward fewer.
uint32_t sharedNeeded(uint32_t a, uint32_t b, double threshold) {
    const double bound = std::ceil(threshold * double(a + b) / (1 + threshold) - 1e-9);
    return std::max<uint32_t>(1, uint32_t(std::max(bound, 0.0)));
}

// The same for a text of this size and any other: more than threshold x its size.
uint32_t sharedNeeded(uint32_t size, double threshold) {
    return std::max<uint32_t>(1, uint32_t(std::max(std::ceil(threshold * double(size) - 1e-9), 0.0)));
}

// A key a text is filed under, and which text.
struct ProbeKey {
    uint64_t key;
    uint32_t text;
    bool operator<(const ProbeKey& other) const { return key < other.key; }
};
constexpr uint64_t kOneToken = 0xffffffffu;

// The keys two texts above the threshold must share. A text that can be
// above it with a partner sharing one token is filed under each of its
// tokens. Any other pair shares at least `needed` >= 2 tokens, and its first
// two shared tokens lie within the first size - needed + 2 of both texts:
// each text is filed under the token pairs there. `smallestOther` and
// `largestOther` bound the partners' sizes.
std::vector<ProbeKey> probeKeys(const ProbeTokenSets& sets, uint32_t smallestOther, uint32_t largestOther,
                                double threshold) {
    std::vector<ProbeKey> keys;
    for (size_t i = 0; i < sets.count(); ++i) {
        const uint32_t size = sets.size(i);
        if (size == 0) continue;
        const uint32_t* tokens = sets.at(i);
        const uint32_t needed = std::max(sharedNeeded(size, threshold), sharedNeeded(size, smallestOther, threshold));
        if (needed > size) continue;
        if (needed == 1)
            for (uint32_t k = 0; k < size; ++k) keys.push_back({uint64_t(tokens[k]) << 32 | kOneToken, uint32_t(i)});
        if (size < 2 || sharedNeeded(size, largestOther, threshold) < 2) continue;
        const uint32_t span = size - std::max(needed, 2u) + 2;
        for (uint32_t second = 1; second < span; ++second)
            for (uint32_t first = 0; first < second; ++first)
                keys.push_back({uint64_t(tokens[first]) << 32 | tokens[second], uint32_t(i)});
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The smallest and largest sizes of the texts that are not empty.
std::pair<uint32_t, uint32_t> sizeRange(const ProbeTokenSets& sets) {
    uint32_t smallest = std::numeric_limits<uint32_t>::max(), largest = 0;
    for (size_t i = 0; i < sets.count(); ++i) {
        if (sets.size(i) == 0) continue;
        smallest = std::min(smallest, sets.size(i));
        largest = std::max(largest, sets.size(i));
    }
    return {smallest, largest};
}

// CallPipeline::textSimilarity (Jaccard over distinct tokens) of two texts.
double probeSimilarity(const ProbeTokenSets& mic, size_t i, const ProbeTokenSets& sys, size_t j) {
    if (mic.size(i) == 0 || sys.size(j) == 0) return 0;
    const uint32_t* a = mic.at(i);
    const uint32_t* aEnd = a + mic.size(i);
    const uint32_t* b = sys.at(j);
    const uint32_t* bEnd = b + sys.size(j);
    size_t common = 0;
    while (a != aEnd && b != bEnd) {
        if (*a < *b) {
            ++a;
        } else if (*b < *a) {
            ++b;
        } else {
            ++common;
            ++a;
            ++b;
        }
    }
    return double(common) / double(size_t(mic.size(i)) + sys.size(j) - common);
}

}  // namespace

std::vector<PipelineProbes::SimilarPair> PipelineProbes::similarPairs(const std::vector<RecognisedSegment>& mic,
                                                                      const std::vector<RecognisedSegment>& sys,
                                                                      double above) {
    // Each segment's distinct tokens as numbers, counting the texts each is in.
    QHash<QString, uint32_t> ids;
    std::vector<uint32_t> frequency;
    std::vector<std::vector<uint32_t>> distinct[2];
    const std::vector<RecognisedSegment>* channels[2] = {&mic, &sys};
    for (int c = 0; c < 2; ++c) {
        for (const RecognisedSegment& segment : *channels[c]) {
            std::vector<uint32_t> set;
            for (const QString& token : CallPipeline::echoTokens(segment.text)) {
                auto it = ids.find(token);
                if (it == ids.end()) {
                    it = ids.insert(token, uint32_t(frequency.size()));
                    frequency.push_back(0);
                }
                set.push_back(*it);
            }
            std::sort(set.begin(), set.end());
            set.erase(std::unique(set.begin(), set.end()), set.end());
            for (const uint32_t id : set) ++frequency[id];
            distinct[c].push_back(std::move(set));
        }
    }

    // The tokens renumbered by rarity, rarest first, so that a text's first
    // tokens are its rarest.
    std::vector<uint32_t> order(frequency.size());
    for (uint32_t id = 0; id < order.size(); ++id) order[id] = id;
    std::sort(order.begin(), order.end(), [&frequency](uint32_t a, uint32_t b) {
        return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b;
    });
    std::vector<uint32_t> rankOf(order.size());
    for (uint32_t rank = 0; rank < order.size(); ++rank) rankOf[order[rank]] = rank;
    ProbeTokenSets sets[2];
    for (int c = 0; c < 2; ++c) {
        for (std::vector<uint32_t>& set : distinct[c]) {
            for (uint32_t& id : set) id = rankOf[id];
            std::sort(set.begin(), set.end());
            sets[c].tokens.insert(sets[c].tokens.end(), set.begin(), set.end());
            sets[c].starts.push_back(sets[c].tokens.size());
            std::vector<uint32_t>().swap(set);
        }
    }
    const ProbeTokenSets& micSets = sets[0];
    const ProbeTokenSets& sysSets = sets[1];
    std::vector<SimilarPair> pairs;
    if (std::isnan(above)) return pairs;
    if (above < 0) {
        // No similarity is below 0: every pair is above a negative bar.
        for (size_t i = 0; i < micSets.count(); ++i)
            for (size_t j = 0; j < sysSets.count(); ++j) pairs.push_back({i, j, probeSimilarity(micSets, i, sysSets, j)});
        return pairs;
    }
    const auto [micSmallest, micLargest] = sizeRange(micSets);
    const auto [sysSmallest, sysLargest] = sizeRange(sysSets);
    if (micLargest == 0 || sysLargest == 0) return pairs;
    const std::vector<ProbeKey> micKeys = probeKeys(micSets, sysSmallest, sysLargest, above);
    const std::vector<ProbeKey> sysKeys = probeKeys(sysSets, micSmallest, micLargest, above);
    // Every pair filed under a common key, once.
    std::vector<std::pair<uint32_t, uint32_t>> candidates;
    for (size_t a = 0, b = 0; a < micKeys.size() && b < sysKeys.size();) {
        if (micKeys[a].key < sysKeys[b].key) {
            ++a;
        } else if (sysKeys[b].key < micKeys[a].key) {
            ++b;
        } else {
            const uint64_t key = micKeys[a].key;
            const size_t sysFrom = b;
            while (b < sysKeys.size() && sysKeys[b].key == key) ++b;
            for (; a < micKeys.size() && micKeys[a].key == key; ++a)
                for (size_t s = sysFrom; s < b; ++s) candidates.emplace_back(micKeys[a].text, sysKeys[s].text);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    for (const auto& [i, j] : candidates) {
        const double similarity = probeSimilarity(micSets, i, sysSets, j);
        if (similarity > above) pairs.push_back({i, j, similarity});
    }
    return pairs;
}

ProbeReport PipelineProbes::segmentProbe(const QString& audio, const std::optional<QString>& language) {
    const QString tag = QStringLiteral("SEG-PROBE");
    if (auto unavailable = whisperUnavailable(tag, QString())) return *unavailable;
    const QString name = ProbeText::recordingName(audio);
    ChannelLoader::Pair channels;
    try {
        channels = ChannelLoader::loadPair(audio);
    } catch (const std::exception&) {
        return ProbeReport::failure(QStringLiteral("SEG-PROBE: cannot load ") + name);
    }
    QStringList lines{QStringLiteral("SEG-PROBE %1 (%2s)").arg(name).arg(channels.first.size() / 16000)};
    bool measured = true;

    std::vector<float> mic = std::move(channels.first), sys = std::move(channels.second);
    if (CallPipeline::channelAlive(mic) && CallPipeline::channelAlive(sys)) {
        CallPipeline::EchoCleaning cleaning = CallPipeline::cancelEchoes(std::move(mic), std::move(sys));
        mic = std::move(cleaning.mic);
        sys = std::move(cleaning.sys);
    }

    const std::shared_ptr<CallRecognisers> engines = CallPipeline::shared().recognisers();
    std::vector<RecognisedSegment> decoded[2];
    const std::pair<QString, const std::vector<float>*> labelled[] = {{QStringLiteral("mic"), &mic},
                                                                      {QStringLiteral("sys"), &sys}};
    for (int c = 0; c < 2; ++c) {
        const QString& label = labelled[c].first;
        const std::vector<float>& samples = *labelled[c].second;
        if (!CallPipeline::channelAlive(samples)) {
            lines << label + QStringLiteral(": DEAD");
            continue;
        }
        const std::vector<float> levels = SpeechGate::frameLevels(samples);
        const float enter = SpeechGate::thresholds(levels).enter;
        QElapsedTimer clock;
        clock.start();
        const std::vector<SpeechGate::Region> regions = SpeechGate::regions(samples);
        const double gateSeconds = double(clock.nsecsElapsed()) / 1e9;
        lines << ProbeText::format("%s: floor=%.1fdBFS enter=%.1fdBFS regions=%d speech=%.0f%% gate=%.3fs",
                                   qUtf8Printable(label), ProbeText::dbfs(SpeechGate::noiseFloor(levels), true),
                                   ProbeText::dbfs(enter, false), int(regions.size()),
                                   double(SpeechGate::speechFraction(regions, long(samples.size()))) * 100, gateSeconds);

        std::optional<QString> failure;
        clock.restart();
        try {
            for (const auto& result : engines->whisper(samples.size(), VoiceFeatures::reader(samples),
                                                       CallPipeline::channelOptions(language), {}))
                decoded[c].insert(decoded[c].end(), result.segments.begin(), result.segments.end());
        } catch (const std::exception& error) {
            decoded[c].clear();
            failure = QString::fromUtf8(error.what());
        }
        lines << ProbeText::format("%s: ASR %.1fs, %d segments", qUtf8Printable(label),
                                   double(clock.nsecsElapsed()) / 1e9, int(decoded[c].size()));
        if (failure) {
            // No segments because the decode failed, not because nothing was said.
            lines << ProbeText::failedOn(tag, name, QStringLiteral("whisper"), label, *failure);
            measured = false;
            continue;
        }
        for (const RecognisedSegment& segment : decoded[c]) {
            const float speech = SpeechGate::speechSeconds(levels, enter, segment.start, segment.end);
            lines << ProbeText::format(
                "  %s %6.2f-%6.2f spk=%5.1fs cov=%3.0f%% rms=%6.1f nsp=%.3f alp=%.2f cr=%.2f %s | %s",
                qUtf8Printable(label), double(segment.start), double(segment.end), double(speech),
                CallPipeline::speechCoverage(segment.start, segment.end, regions) * 100,
                ProbeText::dbfs(segmentLevel(samples, segment.start, segment.end), true),
                double(segment.noSpeechProb), double(segment.avgLogprob), double(segment.compressionRatio),
                CallPipeline::isSilenceHallucination(speech) ? "DROP" : "keep",
                qUtf8Printable(CallPipeline::trimmedSpaces(segment.text)));
        }
    }

    for (const SimilarPair& pair : similarPairs(decoded[0], decoded[1], 0.3)) {
        const RecognisedSegment& m = decoded[0][pair.mic];
        const RecognisedSegment& s = decoded[1][pair.sys];
        lines << ProbeText::format("  PAIR sim=%.2f dt=%+6.2f mic[%6.2f-%6.2f] sys[%6.2f-%6.2f] | %s || %s",
                                   pair.similarity, double(m.start - s.start), double(m.start), double(m.end),
                                   double(s.start), double(s.end), qUtf8Printable(CallPipeline::trimmedSpaces(m.text)),
                                   qUtf8Printable(CallPipeline::trimmedSpaces(s.text)));
    }
    return {lines.join(u'\n'), measured};
}
