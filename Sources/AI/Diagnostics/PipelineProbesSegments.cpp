#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "ProbeText.h"
#include "SpeechGate.h"

#include <QElapsedTimer>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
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

// A segment's distinct tokens as numbers, rarest first (the order both
// channels share), and how many of them lead: two texts whose similarity is
// above the threshold share a token within both leads.
struct ProbeTokenSet {
    std::vector<int> ids;  // the distinct tokens, ascending
    std::vector<int> ranked;
    size_t lead = 0;
};

// CallPipeline::textSimilarity (Jaccard over distinct tokens) on token ids.
double probeSimilarity(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.empty() || b.empty()) return 0;
    size_t common = 0;
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++common;
            ++i;
            ++j;
        }
    }
    return double(common) / double(a.size() + b.size() - common);
}

}  // namespace

std::vector<PipelineProbes::SimilarPair> PipelineProbes::similarPairs(const std::vector<RecognisedSegment>& mic,
                                                                      const std::vector<RecognisedSegment>& sys,
                                                                      double above) {
    QHash<QString, int> ids;
    std::vector<int> frequency;
    auto setsOf = [&](const std::vector<RecognisedSegment>& segments) {
        std::vector<ProbeTokenSet> sets(segments.size());
        for (size_t i = 0; i < segments.size(); ++i) {
            QSet<int> distinct;
            for (const QString& token : CallPipeline::echoTokens(segments[i].text)) {
                auto it = ids.find(token);
                if (it == ids.end()) {
                    it = ids.insert(token, int(frequency.size()));
                    frequency.push_back(0);
                }
                distinct.insert(*it);
            }
            for (const int id : distinct) ++frequency[size_t(id)];
            sets[i].ids.assign(distinct.begin(), distinct.end());
            std::sort(sets[i].ids.begin(), sets[i].ids.end());
            sets[i].ranked = sets[i].ids;
        }
        return sets;
    };
    std::vector<ProbeTokenSet> micSets = setsOf(mic);
    std::vector<ProbeTokenSet> sysSets = setsOf(sys);
    const double threshold = std::max(above, 0.0);
    auto rank = [&](std::vector<ProbeTokenSet>& sets) {
        for (ProbeTokenSet& set : sets) {
            std::sort(set.ranked.begin(), set.ranked.end(), [&](int a, int b) {
                return frequency[size_t(a)] != frequency[size_t(b)] ? frequency[size_t(a)] < frequency[size_t(b)] : a < b;
            });
            // Above the threshold means sharing more than threshold x size
            // tokens; the bound is rounded toward more candidates.
            const size_t size = set.ranked.size();
            const size_t shared = std::max<size_t>(1, size_t(std::ceil(threshold * double(size) - 1e-9)));
            set.lead = size == 0 ? 0 : size - std::min(shared, size) + 1;
        }
    };
    rank(micSets);
    rank(sysSets);

    std::vector<std::vector<size_t>> leading(frequency.size());
    for (size_t j = 0; j < sysSets.size(); ++j)
        for (size_t k = 0; k < sysSets[j].lead; ++k) leading[size_t(sysSets[j].ranked[k])].push_back(j);

    std::vector<SimilarPair> pairs;
    std::vector<size_t> candidates;
    std::vector<size_t> seenBy(sysSets.size(), std::numeric_limits<size_t>::max());
    for (size_t i = 0; i < micSets.size(); ++i) {
        candidates.clear();
        for (size_t k = 0; k < micSets[i].lead; ++k) {
            for (const size_t j : leading[size_t(micSets[i].ranked[k])]) {
                if (seenBy[j] == i) continue;
                seenBy[j] = i;
                candidates.push_back(j);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        const size_t size = micSets[i].ids.size();
        for (const size_t j : candidates) {
            // The similarity is at most the smaller size over the larger: a
            // pair whose sizes rule it out is not compared.
            const size_t other = sysSets[j].ids.size();
            if (double(std::min(size, other)) < above * double(std::max(size, other)) - 1e-9) continue;
            const double similarity = probeSimilarity(micSets[i].ids, sysSets[j].ids);
            if (similarity > above) pairs.push_back({i, j, similarity});
        }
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
            for (const auto& result : engines->whisper(samples, CallPipeline::channelOptions(language), {}))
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
