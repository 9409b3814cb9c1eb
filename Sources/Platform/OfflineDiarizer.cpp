#include "OfflineDiarizer.h"

#include "VoiceFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

constexpr float kDiarizerFrameSeconds = float(VoiceFeatures::kHop) / VoiceFeatures::kSampleRate;
constexpr float kDiarizerFrameLength = float(VoiceFeatures::kFrameLength) / VoiceFeatures::kSampleRate;

float diarizerCosine(const std::vector<float>& a, const std::vector<float>& b) {
    const std::vector<float> ua = OfflineDiarizer::unitLength(a), ub = OfflineDiarizer::unitLength(b);
    float dot = 0;
    for (size_t i = 0; i < std::min(ua.size(), ub.size()); ++i) dot += ua[i] * ub[i];
    return dot;
}

struct DiarizerPiece {
    size_t firstFrame = 0;
    size_t lastFrame = 0;  // exclusive
    float start = 0;
    float end = 0;
    int region = 0;
    std::vector<float> embedding;
    bool window = true;  // long enough to take part in clustering
    int cluster = -1;
};

// Moves each window of a cluster lighter than `belowSeconds` to the cluster
// whose Gaussian gives its voiced frames the highest likelihood, its own
// cluster's Gaussian made without it, until none moves; a window whose own
// cluster has too few frames left to judge by stays. Then renumbers the
// clusters densely in their old order.
void reassignWindows(std::vector<DiarizerPiece>& pieces, const std::vector<VoiceFeatures::Frame>& frames,
                     float speechDB, double belowSeconds) {
    int clusters = 0;
    for (const DiarizerPiece& piece : pieces)
        if (piece.window) clusters = std::max(clusters, piece.cluster + 1);
    const auto secondsOf = [&] {
        std::vector<double> seconds(static_cast<size_t>(clusters), 0.0);
        for (const DiarizerPiece& piece : pieces)
            if (piece.window && piece.cluster >= 0) seconds[size_t(piece.cluster)] += piece.end - piece.start;
        return seconds;
    };
    {
        const std::vector<double> seconds = secondsOf();
        if (clusters < 2 || std::none_of(seconds.begin(), seconds.end(), [&](double s) { return s < belowSeconds; })) return;
    }
    std::vector<FrameGaussian> own(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].window || pieces[i].cluster < 0) continue;
        for (size_t f = pieces[i].firstFrame; f < pieces[i].lastFrame; ++f)
            if (frames[f].levelDB >= speechDB) own[i].add(frames[f]);
    }
    constexpr int kPasses = 5;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::vector<FrameGaussian> models(static_cast<size_t>(clusters));
        for (size_t i = 0; i < pieces.size(); ++i)
            if (pieces[i].window && pieces[i].cluster >= 0) models[size_t(pieces[i].cluster)] += own[i];
        const std::vector<double> seconds = secondsOf();
        std::vector<int> next(pieces.size(), -1);
        bool moved = false;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (!pieces[i].window || pieces[i].cluster < 0 || !(own[i].count() > 0)) continue;
            if (seconds[size_t(pieces[i].cluster)] >= belowSeconds) continue;
            const auto likelihood = [&](const FrameGaussian& model) {
                const double value = model.count() >= FrameGaussian::kLeastFrames ? model.logLikelihood(own[i])
                                                                                  : std::numeric_limits<double>::quiet_NaN();
                return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value;
            };
            FrameGaussian rest = models[size_t(pieces[i].cluster)];
            rest -= own[i];
            double best = likelihood(rest);
            next[i] = pieces[i].cluster;
            if (std::isinf(best)) continue;
            for (int c = 0; c < clusters; ++c) {
                if (c == pieces[i].cluster) continue;
                const double value = likelihood(models[size_t(c)]);
                if (value > best) {
                    best = value;
                    next[i] = c;
                }
            }
            moved = moved || next[i] != pieces[i].cluster;
        }
        if (!moved) break;
        for (size_t i = 0; i < pieces.size(); ++i)
            if (next[i] >= 0) pieces[i].cluster = next[i];
    }
    std::vector<int> dense(static_cast<size_t>(clusters), -1);
    int count = 0;
    for (int c = 0; c < clusters; ++c)
        for (const DiarizerPiece& piece : pieces)
            if (piece.window && piece.cluster == c) {
                dense[size_t(c)] = count++;
                break;
            }
    for (DiarizerPiece& piece : pieces)
        if (piece.window && piece.cluster >= 0) piece.cluster = dense[size_t(piece.cluster)];
}

}  // namespace

std::vector<float> OfflineDiarizer::unitLength(const std::vector<float>& vector) {
    float sum = 0;
    for (float x : vector) sum += x * x;
    const float norm = std::sqrt(sum);
    if (!(norm > 0)) return vector;
    std::vector<float> out(vector.size());
    for (size_t i = 0; i < vector.size(); ++i) out[i] = vector[i] / norm;
    return out;
}

QString OfflineDiarizer::engineName() {
    return QStringLiteral("quillory-offline-voice-classes-15");
}

float OfflineDiarizer::unitDistance(const std::vector<float>& a, const std::vector<float>& b) {
    const std::vector<float> ua = OfflineDiarizer::unitLength(a), ub = OfflineDiarizer::unitLength(b);
    float sum = 0;
    for (size_t i = 0; i < std::min(ua.size(), ub.size()); ++i) sum += (ua[i] - ub[i]) * (ua[i] - ub[i]);
    return std::sqrt(sum);
}

double OfflineDiarizer::angleOfUnitDistance(double distance) {
    return 2 * std::asin(std::clamp(distance / 2, 0.0, 1.0));
}

double OfflineDiarizer::unitAngle(const std::vector<float>& a, const std::vector<float>& b) {
    return angleOfUnitDistance(unitDistance(a, b));
}

std::vector<OfflineDiarizer::Region> OfflineDiarizer::speechRegions(const std::vector<float>& levelsDB,
                                                                    float* speechDB) {
    std::vector<Region> regions;
    std::vector<float> heard, all(levelsDB.begin(), levelsDB.end());
    for (float level : levelsDB)
        if (level > -90) heard.push_back(level);
    if (heard.empty()) return regions;
    std::sort(heard.begin(), heard.end());
    // The floor counts the frames of digital silence too: a channel that is
    // silent between turns and holds little noise within them has no floor
    // among its heard frames, and their tenth would be speech.
    const auto tenth = all.begin() + std::ptrdiff_t(all.size() / 10);
    std::nth_element(all.begin(), tenth, all.end());
    const float floor = *tenth;
    const float loud = heard[std::min(heard.size() - 1, heard.size() * 99 / 100)];
    // Above the noise floor, within reach of the loud speech, never in near silence.
    const float threshold = std::max({floor + 15.0f, loud - 40.0f, -65.0f});
    if (speechDB) *speechDB = threshold;
    const int bridge = 50;      // frames: pauses up to 0.5 s (a breath, a comma) stay inside a region
    const int shortest = 15;    // frames
    int start = -1, lastSpeech = -1;
    const int count = int(levelsDB.size());
    for (int f = 0; f <= count; ++f) {
        const bool speech = f < count && levelsDB[size_t(f)] >= threshold;
        if (speech) {
            if (start < 0) start = f;
            else if (f - lastSpeech > bridge) {
                if (lastSpeech - start + 1 >= shortest)
                    regions.push_back({start * kDiarizerFrameSeconds, lastSpeech * kDiarizerFrameSeconds + kDiarizerFrameLength});
                start = f;
            }
            lastSpeech = f;
        }
    }
    if (start >= 0 && lastSpeech - start + 1 >= shortest)
        regions.push_back({start * kDiarizerFrameSeconds, lastSpeech * kDiarizerFrameSeconds + kDiarizerFrameLength});
    return regions;
}

std::vector<int> OfflineDiarizer::cluster(const std::vector<Item>& items, const DiarizerConfig& config) {
    const size_t n = items.size();
    std::vector<int> result(n, 0);
    if (n == 0) return result;
    // Each cluster: weighted sum of its members' embeddings, its members, and its nearest neighbour.
    std::vector<std::vector<double>> sums(n);
    std::vector<double> weights(n);
    std::vector<std::vector<float>> centroids(n);
    std::vector<std::vector<size_t>> members(n);
    std::vector<bool> alive(n, true);
    for (size_t i = 0; i < n; ++i) {
        const double w = items[i].weight > 0 ? items[i].weight : 1e-6;
        sums[i].assign(items[i].embedding.begin(), items[i].embedding.end());
        for (double& x : sums[i]) x *= w;
        weights[i] = w;
        centroids[i] = OfflineDiarizer::unitLength(items[i].embedding);
        members[i] = {i};
    }
    std::vector<float> nearestDistance(n, std::numeric_limits<float>::infinity());
    std::vector<size_t> nearest(n, n);
    const auto distance = [&](size_t a, size_t b) {
        float sum = 0;
        for (size_t d = 0; d < std::min(centroids[a].size(), centroids[b].size()); ++d)
            sum += (centroids[a][d] - centroids[b][d]) * (centroids[a][d] - centroids[b][d]);
        return std::sqrt(sum);
    };
    const auto refresh = [&](size_t a) {
        nearestDistance[a] = std::numeric_limits<float>::infinity();
        nearest[a] = n;
        for (size_t b = 0; b < n; ++b) {
            if (b == a || !alive[b]) continue;
            const float d = distance(a, b);
            if (d < nearestDistance[a]) {
                nearestDistance[a] = d;
                nearest[a] = b;
            }
        }
    };
    for (size_t i = 0; i < n; ++i) refresh(i);

    size_t remaining = n;
    const size_t least = size_t(std::max(1, config.minSpeakers.value_or(1)));
    const size_t most = config.maxSpeakers ? size_t(std::max(1, *config.maxSpeakers)) : n;
    // Windows of a second or two scatter more than whole turns do, so one
    // voice leaves short clusters beside its main one.
    const auto lightest = [&]() {
        size_t light = n;
        bool anyLong = false;
        for (size_t i = 0; i < n; ++i) {
            if (!alive[i]) continue;
            if (weights[i] >= double(config.minClusterSeconds)) anyLong = true;
            else if (nearest[i] < n && (light == n || weights[i] < weights[light])) light = i;
        }
        return anyLong ? light : n;
    };
    while (remaining > least) {
        size_t a = n;
        for (size_t i = 0; i < n; ++i)
            if (alive[i] && nearest[i] < n && (a == n || nearestDistance[i] < nearestDistance[a])) a = i;
        if (a == n) break;
        if (!(nearestDistance[a] < config.clusteringThreshold)) {
            const size_t light = lightest();
            if (light < n) a = light;
            else if (remaining <= most) break;
        }
        const size_t b = nearest[a];
        // b joins a.
        for (size_t d = 0; d < sums[a].size() && d < sums[b].size(); ++d) sums[a][d] += sums[b][d];
        weights[a] += weights[b];
        members[a].insert(members[a].end(), members[b].begin(), members[b].end());
        alive[b] = false;
        --remaining;
        std::vector<float> mean(sums[a].size());
        for (size_t d = 0; d < mean.size(); ++d) mean[d] = float(sums[a][d] / weights[a]);
        centroids[a] = OfflineDiarizer::unitLength(mean);
        refresh(a);
        for (size_t i = 0; i < n; ++i) {
            if (!alive[i] || i == a) continue;
            if (nearest[i] == a || nearest[i] == b) {
                refresh(i);
            } else {
                const float d = distance(i, a);
                if (d < nearestDistance[i]) {
                    nearestDistance[i] = d;
                    nearest[i] = a;
                }
            }
        }
    }
    int next = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!alive[i]) continue;
        for (size_t m : members[i]) result[m] = next;
        ++next;
    }
    return result;
}

Diarization SpeakerDiarizer::process(size_t total, const VoiceFeatures::SampleReader& read) {
    std::vector<float> samples;
    if (total > 0) read(0, total, samples);
    return process(samples);
}

Diarization OfflineDiarizer::process(const std::vector<float>& samples) {
    return process(samples.size(), VoiceFeatures::reader(samples));
}

Diarization OfflineDiarizer::process(size_t total, const VoiceFeatures::SampleReader& read) {
    // Only the frames are kept: the channel itself is read a block at a time.
    return process(VoiceFeatures::frames(total, read));
}

Diarization OfflineDiarizer::process(const std::vector<VoiceFeatures::Frame>& frames) const {
    Diarization result;
    std::vector<float> levels(frames.size());
    for (size_t f = 0; f < frames.size(); ++f) levels[f] = frames[f].levelDB;
    float speechDB = 0;
    const std::vector<Region> regions = speechRegions(levels, &speechDB);
    result.speakers.emplace();
    if (regions.empty()) return result;

    // Regions cut into windows of about equal length within the bounds.
    std::vector<DiarizerPiece> pieces;
    for (size_t r = 0; r < regions.size(); ++r) {
        const size_t first = size_t(std::lround(regions[r].start / kDiarizerFrameSeconds));
        const size_t last = std::min(frames.size(), size_t(std::lround((regions[r].end - kDiarizerFrameLength) / kDiarizerFrameSeconds)) + 1);
        const float length = regions[r].end - regions[r].start;
        const bool window = length >= m_config.minWindowSeconds;
        const size_t parts = window ? size_t(std::ceil(length / m_config.maxWindowSeconds)) : 1;
        for (size_t p = 0; p < parts; ++p) {
            DiarizerPiece piece;
            piece.firstFrame = first + (last - first) * p / parts;
            piece.lastFrame = first + (last - first) * (p + 1) / parts;
            piece.start = p == 0 ? regions[r].start : piece.firstFrame * kDiarizerFrameSeconds;
            piece.end = p + 1 == parts ? regions[r].end : piece.lastFrame * kDiarizerFrameSeconds;
            piece.region = int(r);
            piece.window = window;
            piece.embedding = VoiceFeatures::embedding(frames, piece.firstFrame, piece.lastFrame, speechDB);
            if (piece.embedding.empty()) piece.window = false;
            pieces.push_back(std::move(piece));
        }
    }

    std::vector<Item> items;
    std::vector<size_t> windowPieces;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].window) continue;
        items.push_back({pieces[i].embedding, double(pieces[i].end - pieces[i].start)});
        windowPieces.push_back(i);
    }
    if (items.empty()) {
        // Only short pieces: one voice is all that can be said.
        for (DiarizerPiece& piece : pieces) piece.cluster = 0;
        items.push_back({std::vector<float>(VoiceFeatures::kDims, 0.0f), 1});
    } else {
        const std::vector<int> clusters = cluster(items, m_config);
        for (size_t k = 0; k < windowPieces.size(); ++k) pieces[windowPieces[k]].cluster = clusters[k];
        if (m_config.reassignBelowSeconds > 0) reassignWindows(pieces, frames, speechDB, m_config.reassignBelowSeconds);
    }

    // Centroids: duration-weighted means of the windows' embeddings.
    int clusterCount = 0;
    for (const DiarizerPiece& piece : pieces) clusterCount = std::max(clusterCount, piece.cluster + 1);
    std::vector<std::vector<double>> sums(size_t(clusterCount), std::vector<double>(VoiceFeatures::kDims, 0.0));
    std::vector<double> totals(size_t(clusterCount), 0.0);
    for (const DiarizerPiece& piece : pieces) {
        if (!piece.window || piece.cluster < 0) continue;
        const double w = piece.end - piece.start;
        for (size_t d = 0; d < piece.embedding.size(); ++d) sums[size_t(piece.cluster)][d] += w * piece.embedding[d];
        totals[size_t(piece.cluster)] += w;
    }
    std::vector<std::vector<float>> centroids(static_cast<size_t>(clusterCount));
    for (int c = 0; c < clusterCount; ++c) {
        centroids[size_t(c)].resize(VoiceFeatures::kDims);
        for (int d = 0; d < VoiceFeatures::kDims; ++d)
            centroids[size_t(c)][size_t(d)] = totals[size_t(c)] > 0 ? float(sums[size_t(c)][size_t(d)] / totals[size_t(c)]) : 0.0f;
    }

    // Pieces too short for a window.
    for (size_t i = 0; i < pieces.size(); ++i) {
        DiarizerPiece& piece = pieces[i];
        if (piece.cluster >= 0) continue;
        if (m_config.reembedUnassigned && !piece.embedding.empty()) {
            float best = std::numeric_limits<float>::infinity();
            for (int c = 0; c < clusterCount; ++c) {
                const float d = unitDistance(piece.embedding, centroids[size_t(c)]);
                if (d < best) {
                    best = d;
                    piece.cluster = c;
                }
            }
        } else {
            float best = std::numeric_limits<float>::infinity();
            for (size_t k : windowPieces) {
                const float gap = std::max(pieces[k].start - piece.end, piece.start - pieces[k].end);
                if (gap < best) {
                    best = gap;
                    piece.cluster = pieces[k].cluster;
                }
            }
        }
        if (piece.cluster < 0) piece.cluster = 0;
    }

    // Neighbouring pieces of one region and one cluster become one segment.
    std::vector<int> idOfCluster(size_t(clusterCount), 0);
    int nextId = 0;
    for (size_t i = 0; i < pieces.size();) {
        size_t j = i + 1;
        while (j < pieces.size() && pieces[j].region == pieces[i].region && pieces[j].cluster == pieces[i].cluster) ++j;
        const int c = pieces[i].cluster;
        if (idOfCluster[size_t(c)] == 0) idOfCluster[size_t(c)] = ++nextId;
        DiarizedSegment segment;
        segment.id = QUuid::createUuid();
        segment.speakerId = QString::number(idOfCluster[size_t(c)]);
        segment.start = pieces[i].start;
        segment.end = pieces[j - 1].end;
        std::vector<float> embedding =
            VoiceFeatures::embedding(frames, pieces[i].firstFrame, pieces[j - 1].lastFrame, speechDB);
        segment.embedding = embedding.empty() ? centroids[size_t(c)] : std::move(embedding);
        segment.quality = diarizerCosine(segment.embedding, centroids[size_t(c)]);
        FrameGaussian& voiced = result.voicedFrames[segment.speakerId];
        for (size_t f = pieces[i].firstFrame; f < pieces[j - 1].lastFrame; ++f)
            if (frames[f].levelDB >= speechDB) voiced.add(frames[f]);
        result.voiceClasses[segment.speakerId].addStretch(frames, pieces[i].firstFrame, pieces[j - 1].lastFrame);
        result.segments.push_back(std::move(segment));
        i = j;
    }
    for (int c = 0; c < clusterCount; ++c)
        if (idOfCluster[size_t(c)] > 0) (*result.speakers)[QString::number(idOfCluster[size_t(c)])] = centroids[size_t(c)];
    return result;
}
