#include "CallPipeline.h"

#include "CaptureJournal.h"
#include "Log.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr size_t kSpeakerEnergyBlock = 65536;

}  // namespace

std::shared_ptr<SpeakerDiarizer> CallPipeline::diarizerManager(bool tuned) {
    {
        std::lock_guard lock(m_diarizerLock);
        if (auto cached = tuned ? m_micDiarizer : m_diarizer) return cached;
    }
    std::shared_ptr<SpeakerDiarizer> made = makeDiarizer(tuned ? micFallbackDiarizerConfig() : systemDiarizerConfig());
    made->prepare();
    std::lock_guard lock(m_diarizerLock);
    (tuned ? m_micDiarizer : m_diarizer) = made;
    return made;
}

void CallPipeline::setDiarizerFactory(DiarizerFactory factory) {
    std::lock_guard lock(m_diarizerLock);
    m_diarizerFactory = std::move(factory);
    m_diarizer.reset();
    m_micDiarizer.reset();
}

std::shared_ptr<SpeakerDiarizer> CallPipeline::makeDiarizer(const DiarizerConfig& config) {
    DiarizerFactory factory;
    {
        std::lock_guard lock(m_diarizerLock);
        factory = m_diarizerFactory;
    }
    return factory ? factory(config) : std::make_shared<OfflineDiarizer>(config);
}

DiarizerConfig CallPipeline::systemDiarizerConfig() {
    DiarizerConfig config = DiarizerConfig::preset();
    // Measured with the merge distance by tools/diarizer-calibration; windows
    // of up to 5 s scatter less than the preset's 3 s, so one voice splits less.
    config.clusteringThreshold = 0.14f;
    config.maxWindowSeconds = 5;
    config.minClusterSeconds = 6;
    config.maxSpeakers = 4;
    config.reembedUnassigned = false;
    // The short clusters a call run would judge; a long one's windows stay.
    config.reassignBelowSeconds = systemMinClusterSeconds;
    return config;
}

DiarizerConfig CallPipeline::micFallbackDiarizerConfig() {
    DiarizerConfig config = DiarizerConfig::preset();
    config.minSpeakers = 2;
    config.reembedUnassigned = true;
    return config;
}

VoicePrints::DiarizerSettings CallPipeline::diarizerSettings(const DiarizerConfig& config, float minClusterSeconds,
                                                             float mergeDistance) {
    VoicePrints::DiarizerSettings settings;
    settings.engine = OfflineDiarizer::engineName();
    settings.clusteringThreshold = double(config.clusteringThreshold);
    settings.minSpeakers = config.minSpeakers;
    settings.maxSpeakers = config.maxSpeakers;
    settings.minClusterSeconds = double(minClusterSeconds);
    settings.mergeDistance = double(mergeDistance);
    return settings;
}

float CallPipeline::unitDistance(const std::vector<float>& a, const std::vector<float>& b) {
    return OfflineDiarizer::unitDistance(a, b);
}

std::map<QString, QString> CallPipeline::mergeCloseClusters(const std::map<QString, std::vector<float>>& table,
                                                            float maxDistance) {
    // std::map keeps the ids in plain string order.
    std::vector<QString> ids;
    std::map<QString, QString> parent;
    for (const auto& [id, embedding] : table) {
        ids.push_back(id);
        parent[id] = id;
    }
    const auto root = [&parent](QString id) {
        while (parent[id] != id) id = parent[id];
        return id;
    };
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j) {
            if (!(unitDistance(table.at(ids[i]), table.at(ids[j])) < maxDistance)) continue;
            const QString a = root(ids[i]), b = root(ids[j]);
            if (a == b) continue;
            if (a < b) parent[b] = a;
            else parent[a] = b;
        }
    std::map<QString, QString> merged;
    for (const QString& id : ids) merged[id] = root(id);
    return merged;
}

namespace {

// `merged` after the groups of `stats` (pooled by group) join, the pair of
// least `apart` first, while it is below `most`; a joined group goes by the
// smaller id. Ids without stats stay as they are.
template <typename Stats, typename Apart>
std::map<QString, QString> joinGroups(const std::map<QString, Stats>& stats, std::map<QString, QString> merged,
                                      double most, Apart apart) {
    std::map<QString, Stats> groups;
    for (const auto& [id, root] : merged)
        if (const auto it = stats.find(id); it != stats.end()) groups[root] += it->second;
    for (;;) {
        const QString* keep = nullptr;
        const QString* join = nullptr;
        double least = most;
        for (auto a = groups.begin(); a != groups.end(); ++a)
            for (auto b = std::next(a); b != groups.end(); ++b) {
                const double value = apart(a->second, b->second);
                if (value < least) {
                    least = value;
                    keep = &a->first;
                    join = &b->first;
                }
            }
        if (!keep) break;
        const QString from = *join, into = *keep;
        groups[into] += groups[from];
        groups.erase(from);
        for (auto& [id, root] : merged)
            if (root == from) root = into;
    }
    return merged;
}

}  // namespace

std::map<QString, QString> CallPipeline::mergeSameVoices(const std::map<QString, FrameGaussian>& frames,
                                                         std::map<QString, QString> merged, double maxGain) {
    return joinGroups(frames, std::move(merged), maxGain, &FrameGaussian::splitGain);
}

double CallPipeline::SameClasses::reading(const VoiceClassStats& a, const VoiceClassStats& b) const {
    const double apart = VoiceClassStats::distance(a, b);
    if (std::isnan(apart) || !(distance > 0)) return std::numeric_limits<double>::infinity();
    double reading = apart / distance;
    if (nearDistance > 0 && printAngle > 0) {
        reading = std::min(reading, std::max(apart / nearDistance, OfflineDiarizer::unitAngle(a.print(), b.print()) / printAngle));
    }
    return reading;
}

std::map<QString, QString> CallPipeline::mergeSameClasses(const std::map<QString, VoiceClassStats>& classes,
                                                          std::map<QString, QString> merged, const SameClasses& same) {
    return joinGroups(classes, std::move(merged), 1.0,
                      [&same](const VoiceClassStats& a, const VoiceClassStats& b) { return same.reading(a, b); });
}

std::map<QString, QString> CallPipeline::mergeShortPieces(const Diarization& result, std::map<QString, QString> merged,
                                                          float leastSeconds, Nearest nearest) {
    if (!(leastSeconds > 0)) return merged;
    const std::map<QString, std::vector<float>> table = result.speakers.value_or(std::map<QString, std::vector<float>>{});
    std::map<QString, double> rawSeconds;
    for (const DiarizedSegment& segment : result.segments)
        rawSeconds[segment.speakerId] += double(std::max(0.0f, segment.end - segment.start));
    struct Group {
        double seconds = 0;
        std::vector<std::vector<float>> vectors;
        std::vector<double> weights;
        std::vector<float> centroid;
        VoiceClassStats classes;
        bool hasClasses = false;
        std::vector<QString> members;
    };
    std::map<QString, Group> groups;
    for (const auto& [raw, root] : merged) {
        Group& group = groups[root];
        if (group.members.empty()) group.members.push_back(root);
        group.seconds += rawSeconds[raw];
        if (const auto it = table.find(raw); it != table.end()) {
            group.vectors.push_back(it->second);
            group.weights.push_back(rawSeconds[raw]);
        }
        if (const auto it = result.voiceClasses.find(raw); it != result.voiceClasses.end()) {
            group.classes += it->second;
            group.hasClasses = true;
        }
    }
    for (auto& [root, group] : groups) group.centroid = VoicePrints::combine(group.vectors, group.weights);

    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    const auto apart = [&](const Group& a, const Group& b, bool byClasses) {
        if (byClasses) return a.hasClasses && b.hasClasses ? VoiceClassStats::distance(a.classes, b.classes) : kNone;
        return a.centroid.empty() || b.centroid.empty() ? kNone : double(unitDistance(a.centroid, b.centroid));
    };
    // How far apart two short groups lie, when each lies nearer the other
    // than any long one, measured one way for all three: class by class
    // where that can be read, else by the centroids.
    const auto nearerEachOther = [&](const Group& a, const Group& b) -> std::optional<double> {
        for (const bool byClasses : {true, false}) {
            if (byClasses && nearest != Nearest::classes) continue;
            const double between = apart(a, b, byClasses);
            if (std::isnan(between)) continue;
            double nearestLong = std::numeric_limits<double>::infinity();
            bool measured = false;
            for (const auto& [root, other] : groups) {
                if (other.seconds < double(leastSeconds)) continue;
                for (const Group* piece : {&a, &b}) {
                    const double d = apart(*piece, other, byClasses);
                    if (std::isnan(d)) continue;
                    measured = true;
                    nearestLong = std::min(nearestLong, d);
                }
            }
            if (!measured) continue;
            return between < nearestLong ? std::optional<double>(between) : std::nullopt;
        }
        return std::nullopt;
    };
    for (;;) {
        QString keep, join;
        double least = std::numeric_limits<double>::infinity();
        for (auto a = groups.begin(); a != groups.end(); ++a) {
            if (a->second.seconds >= double(leastSeconds)) continue;
            for (auto b = std::next(a); b != groups.end(); ++b) {
                if (b->second.seconds >= double(leastSeconds)) continue;
                const std::optional<double> d = nearerEachOther(a->second, b->second);
                if (d && *d < least) {
                    least = *d;
                    keep = a->first;
                    join = b->first;
                }
            }
        }
        if (keep.isNull()) break;
        Group& into = groups[keep];
        Group& from = groups[join];
        into.seconds += from.seconds;
        into.vectors.insert(into.vectors.end(), from.vectors.begin(), from.vectors.end());
        into.weights.insert(into.weights.end(), from.weights.begin(), from.weights.end());
        into.centroid = VoicePrints::combine(into.vectors, into.weights);
        into.classes += from.classes;
        into.hasClasses = into.hasClasses || from.hasClasses;
        into.members.insert(into.members.end(), from.members.begin(), from.members.end());
        groups.erase(join);
    }
    for (const auto& [root, group] : groups) {
        if (group.members.size() < 2 || group.seconds < double(leastSeconds)) continue;
        for (auto& [raw, to] : merged)
            if (std::find(group.members.begin(), group.members.end(), to) != group.members.end()) to = root;
    }
    return merged;
}

std::map<QString, QString> CallPipeline::remoteLabels(const QStringList& ids, const std::map<QString, float>&) {
    std::map<QString, QString> labels;
    int n = 0;
    for (const QString& id : ids) labels[id] = QStringLiteral("Remote %1").arg(++n);
    return labels;
}

std::map<QString, QString> CallPipeline::micFallbackLabels(const QStringList& ids,
                                                           const std::map<QString, float>& durations) {
    std::map<QString, QString> labels;
    if (ids.isEmpty()) return labels;
    const auto level = [&durations](const QString& id) {
        const auto it = durations.find(id);
        return it == durations.end() ? 0.0f : it->second;
    };
    QString owner = ids.first();
    for (const QString& id : ids)
        if (level(id) > level(owner)) owner = id;
    labels[owner] = QStringLiteral("Mic");
    QStringList others;
    for (const QString& id : ids)
        if (id != owner) others << id;
    std::sort(others.begin(), others.end());
    int n = 0;
    for (const QString& id : others) labels[id] = QStringLiteral("Remote %1").arg(++n);
    return labels;
}

CallPipeline::ChannelDiarization CallPipeline::diarizeChannel(const std::vector<float>& audio,
                                                              const LabelFunction& labels, const QString& channel,
                                                              bool tuned, float minClusterSeconds,
                                                              float mergeDistance) {
    return diarizeChannel(audio.size(), VoiceFeatures::reader(audio), labels, channel, tuned, minClusterSeconds,
                          mergeDistance);
}

CallPipeline::ChannelDiarization CallPipeline::diarizeChannel(size_t total, const VoiceFeatures::SampleReader& audio,
                                                              const LabelFunction& labels, const QString& channel,
                                                              bool tuned, float minClusterSeconds,
                                                              float mergeDistance) {
    const std::shared_ptr<SpeakerDiarizer> diarizer = diarizerManager(tuned);
    const Diarization result = diarizer->process(total, audio);
    return channelSpeakers(result, total, audio, labels, channel, tuned, minClusterSeconds, mergeDistance);
}

CallPipeline::ChannelDiarization CallPipeline::channelSpeakers(const Diarization& result, size_t total,
                                                               const VoiceFeatures::SampleReader& audio,
                                                               const LabelFunction& labels, const QString& channel,
                                                               bool tuned, float minClusterSeconds,
                                                               float mergeDistance, double sameVoiceGain,
                                                               SameClasses sameClasses, Nearest nearest) {
    const std::map<QString, std::vector<float>> table = result.speakers.value_or(std::map<QString, std::vector<float>>{});

    std::map<QString, QString> merge;
    if (mergeDistance > 0 && !table.empty()) {
        merge = mergeCloseClusters(table, mergeDistance);
    } else {
        for (const auto& [id, embedding] : table) merge[id] = id;
    }
    // The microphone's diarizer is told to find the owner and someone else:
    // its clusters are not joined behind its back.
    const auto groups = [](const std::map<QString, QString>& merged) {
        QSet<QString> roots;
        for (const auto& [id, root] : merged) roots.insert(root);
        return int(roots.size());
    };
    const int closeGroups = groups(merge);
    if (!tuned && sameVoiceGain > 0) merge = mergeSameVoices(result.voicedFrames, std::move(merge), sameVoiceGain);
    if (!tuned && sameClasses.distance > 0) merge = mergeSameClasses(result.voiceClasses, std::move(merge), sameClasses);
    // One person heard in pieces, each too short for a speaker of its own.
    if (!tuned) merge = mergeShortPieces(result, std::move(merge), minClusterSeconds, nearest);

    std::vector<DiarizedSegment> relabelled;
    for (const DiarizedSegment& segment : result.segments) {
        DiarizedSegment copy = segment;
        copy.id = QUuid::createUuid();
        if (const auto it = merge.find(segment.speakerId); it != merge.end()) copy.speakerId = it->second;
        relabelled.push_back(std::move(copy));
    }

    QStringList speakers;
    for (const DiarizedSegment& segment : relabelled)
        if (!speakers.contains(segment.speakerId)) speakers << segment.speakerId;
    std::sort(speakers.begin(), speakers.end());

    std::map<QString, float> duration;
    std::map<QString, double> energy;
    std::vector<float> block;
    for (const DiarizedSegment& segment : relabelled) {
        duration[segment.speakerId] += segment.end - segment.start;
        const auto first = size_t(std::max(0.0f, std::floor(segment.start * 16000.0f)));
        const size_t last = std::min(total, size_t(std::max(0.0f, std::floor(segment.end * 16000.0f))));
        double sum = 0;
        // A block at a time, in order, so the sum is the one made over the whole segment.
        for (size_t at = first; at < last; at += kSpeakerEnergyBlock) {
            audio(at, std::min(kSpeakerEnergyBlock, last - at), block);
            for (const float x : block) sum += double(x) * x;
        }
        energy[segment.speakerId] += sum;
    }
    std::map<QString, float> levels;
    for (const QString& id : speakers) {
        const float seconds = duration[id];
        levels[id] = seconds >= 5.0f ? float(energy[id] / (double(seconds) * 16000.0)) : 0.0f;
    }

    QStringList kept;
    for (const QString& id : speakers)
        if (duration[id] >= minClusterSeconds) kept << id;

    ChannelDiarization out;
    if (kept.isEmpty()) {
        kept = speakers;
    } else {
        // A speaker of less than the shortest cluster seconds is no speaker
        // of its own: its speech is the nearest kept voice's, not the
        // fallback's, which would hand it to whoever is "Remote 1".
        // A merged speaker's voice: its clusters' centroids by speaking time.
        std::map<QString, float> rawSeconds;
        for (const DiarizedSegment& segment : result.segments)
            rawSeconds[segment.speakerId] += std::max(0.0f, segment.end - segment.start);
        std::map<QString, std::vector<float>> centroids;
        std::map<QString, VoiceClassStats> classes;
        {
            std::map<QString, std::vector<std::vector<float>>> vectors;
            std::map<QString, std::vector<double>> weights;
            for (const auto& [raw, root] : merge) {
                if (table.count(raw)) {
                    vectors[root].push_back(table.at(raw));
                    weights[root].push_back(double(rawSeconds[raw]));
                }
                if (const auto it = result.voiceClasses.find(raw); it != result.voiceClasses.end()) classes[root] += it->second;
            }
            for (const QString& id : speakers) centroids[id] = VoicePrints::combine(vectors[id], weights[id]);
        }
        QStringList shortOnes;
        for (const QString& id : speakers)
            if (!kept.contains(id)) shortOnes << id;
        for (const QString& id : shortOnes) {
            ChannelDiarization::Short decision{id, duration[id], std::nullopt, std::numeric_limits<float>::infinity()};
            // Where both speak, their frames class by class tell a voice's
            // stretch from another voice far better than the windows' mean.
            if (nearest == Nearest::classes && classes.count(id))
                for (const QString& other : kept) {
                    if (!classes.count(other)) continue;
                    const double apart = VoiceClassStats::distance(classes.at(id), classes.at(other));
                    if (!std::isnan(apart) && apart < double(decision.distance)) {
                        decision.distance = float(apart);
                        decision.nearest = other;
                        decision.byClasses = true;
                    }
                }
            if (!decision.nearest && !centroids[id].empty())
                for (const QString& other : kept) {
                    if (centroids[other].empty()) continue;
                    const float d = unitDistance(centroids[id], centroids[other]);
                    if (d < decision.distance) {
                        decision.distance = d;
                        decision.nearest = other;
                    }
                }
            decision.folded = decision.nearest.has_value();
            out.shortSpeakers.push_back(decision);
        }
        std::stable_sort(out.shortSpeakers.begin(), out.shortSpeakers.end(),
                         [](const auto& a, const auto& b) { return a.seconds > b.seconds; });
    }

    std::map<QString, QString> foldedInto;
    for (const ChannelDiarization::Short& decision : out.shortSpeakers)
        if (decision.folded) foldedInto[decision.id] = *decision.nearest;

    out.labels = labels(kept, levels);
    const QSet<QString> keptSet(kept.begin(), kept.end());
    for (DiarizedSegment& segment : relabelled) {
        if (const auto it = foldedInto.find(segment.speakerId); it != foldedInto.end()) segment.speakerId = it->second;
        if (keptSet.contains(segment.speakerId)) out.segments.push_back(std::move(segment));
    }

    std::vector<VoicePrints::Segment> rawSegments;
    for (const DiarizedSegment& segment : result.segments)
        rawSegments.push_back({segment.speakerId, segment.start, segment.end});
    VoicePrints::ClusterLabels keptLabels;
    for (const auto& [id, label] : out.labels)
        if (keptSet.contains(id)) keptLabels[id] = label;
    // A folded speaker's speech is not its host's voice: the print stays the host's own.
    // A voice's print is made of its clusters' voiced frames in the
    // telephone band, so that it is known again through any calling
    // application; a diarizer that keeps no frames leaves the combined centroids.
    VoicePrints::PrintOf print;
    if (!result.voiceClasses.empty())
        print = [&result](const std::vector<QString>& clusters) {
            VoiceClassStats pooled;
            for (const QString& id : clusters)
                if (const auto it = result.voiceClasses.find(id); it != result.voiceClasses.end()) pooled += it->second;
            return pooled.print(VoiceClassStats::Band::telephone);
        };
    out.voices = VoicePrints::voices(table, rawSegments, merge, keptLabels, channel, print);
    out.settings = diarizerSettings(tuned ? micFallbackDiarizerConfig() : systemDiarizerConfig(), minClusterSeconds,
                                    mergeDistance);
    out.rawClusters = int(table.size());
    out.mergedClusters = groups(merge);
    out.sameVoiceMerges = closeGroups - out.mergedClusters;
    out.merged = std::move(merge);
    return out;
}

std::optional<CallPipeline::DiarizedSpeakers> CallPipeline::speakerAssigner(
    const std::vector<float>& audio, const LabelFunction& labels, const QString& fallback, const QString& channel,
    bool tuned, float minClusterSeconds, float mergeDistance, const std::optional<QString>& journal) {
    return speakerAssigner(audio.size(), VoiceFeatures::reader(audio), labels, fallback, channel, tuned,
                           minClusterSeconds, mergeDistance, journal);
}

std::optional<CallPipeline::DiarizedSpeakers> CallPipeline::speakerAssigner(
    size_t total, const VoiceFeatures::SampleReader& audio, const LabelFunction& labels, const QString& fallback,
    const QString& channel, bool tuned, float minClusterSeconds, float mergeDistance,
    const std::optional<QString>& journal) {
    ChannelDiarization result;
    try {
        result = diarizeChannel(total, audio, labels, channel, tuned, minClusterSeconds, mergeDistance);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("diarization unavailable, single speaker assumed: %1").arg(QString::fromUtf8(error.what())));
        return std::nullopt;
    } catch (...) {
        Log::line(QStringLiteral("diarization unavailable, single speaker assumed: unknown error"));
        return std::nullopt;
    }
    if (result.mergedClusters < result.rawClusters) {
        CaptureJournal::append(QStringLiteral("clusters-merged"),
                               {{QStringLiteral("from"), result.rawClusters},
                                {QStringLiteral("to"), result.mergedClusters},
                                {QStringLiteral("maxDistance"), double(mergeDistance)},
                                {QStringLiteral("sameVoice"), result.sameVoiceMerges}},
                               journal);
    }
    struct Span {
        float start, end;
        QString speaker;
    };
    auto spans = std::make_shared<std::vector<Span>>();
    for (const DiarizedSegment& segment : result.segments)
        spans->push_back({segment.start, segment.end, segment.speakerId});
    auto labelMap = std::make_shared<std::map<QString, QString>>(result.labels);
    DiarizedSpeakers speakers;
    speakers.assign = [spans, labelMap, fallback](float start, float end) {
        const Span* best = nullptr;
        float bestOverlap = 0;
        for (const Span& span : *spans) {
            const float overlap = std::min(span.end, end) - std::max(span.start, start);
            if (overlap > bestOverlap) {
                bestOverlap = overlap;
                best = &span;
            }
        }
        if (!best) return fallback;
        const auto it = labelMap->find(best->speaker);
        return it == labelMap->end() ? fallback : it->second;
    };
    speakers.voices = std::move(result.voices);
    speakers.settings = result.settings;
    return speakers;
}

std::map<QString, QString> CallPipeline::scribeRemoteLabels(const std::vector<ScribeWord>& words) {
    std::vector<const ScribeWord*> sorted;
    for (const ScribeWord& word : words) sorted.push_back(&word);
    std::stable_sort(sorted.begin(), sorted.end(), [](const ScribeWord* a, const ScribeWord* b) { return a->start < b->start; });
    std::map<QString, QString> labels;
    for (const ScribeWord* word : sorted) {
        if (!word->speaker || labels.count(*word->speaker)) continue;
        labels[*word->speaker] = QStringLiteral("Remote %1").arg(labels.size() + 1);
    }
    return labels;
}

std::optional<CallPipeline::SpeakerAssigner> CallPipeline::scribeSpeakerAssigner(const std::vector<ScribeWord>& words,
                                                                                const QString& fallback) {
    const std::map<QString, QString> labels = scribeRemoteLabels(words);
    if (labels.empty()) return std::nullopt;
    struct Span {
        float start, end;
        QString label;
    };
    auto spans = std::make_shared<std::vector<Span>>();
    for (const ScribeWord& word : words) {
        if (!word.speaker) continue;
        const auto it = labels.find(*word.speaker);
        if (it == labels.end()) continue;
        spans->push_back({float(word.start), float(word.end), it->second});
    }
    if (spans->empty()) return std::nullopt;
    return SpeakerAssigner([spans, fallback](float start, float end) {
        const Span* chosen = nullptr;
        float chosenOverlap = 0;
        for (const Span& span : *spans) {
            const float overlap = std::min(span.end, end) - std::max(span.start, start);
            if (!chosen) {
                if (overlap > 0 || (overlap == 0 && span.start <= start && end <= span.end)) {
                    chosen = &span;
                    chosenOverlap = overlap > 0 ? overlap : 0;
                }
            } else if (overlap > chosenOverlap) {
                chosen = &span;
                chosenOverlap = overlap;
            }
        }
        return chosen ? chosen->label : fallback;
    });
}
