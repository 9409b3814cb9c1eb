#include "SplitMix64.h"
#include "VoiceBench.h"
#include "VoicePrints.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

// Goldens hold only while no sum is fused into a multiply-add.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__FMA__)
#pragma GCC optimize("fp-contract=off")
#endif

// Every score here must equal VoicePrints::cosine and VoicePrints::combine bit
// for bit: the sums run element by element in the same order, and the speed
// comes only from what repeats (norms, unit vectors, a whole query row at a
// time), never from reordering a sum.
namespace VoiceBench {
namespace {

float benchNormSquared(const std::vector<float>& v) {
    float sum = 0;
    for (float x : v) sum += x * x;
    return sum;
}

// VoicePrints::cosine from its three sums.
float benchCosineOfSums(float dot, float aa, float bb) {
    if (!(aa > 0) || !(bb > 0)) return 0;
    return VoicePrints::spreadCosine(dot / (std::sqrt(aa) * std::sqrt(bb)));
}

// Four dot products at once, each summed in index order like a single one.
void benchDots4(const float* q, const float* b0, const float* b1, const float* b2, const float* b3, size_t n,
                float out[4]) {
    float d0 = 0, d1 = 0, d2 = 0, d3 = 0;
    for (size_t i = 0; i < n; ++i) {
        const float x = q[i];
        d0 += x * b0[i];
        d1 += x * b1[i];
        d2 += x * b2[i];
        d3 += x * b3[i];
    }
    out[0] = d0;
    out[1] = d1;
    out[2] = d2;
    out[3] = d3;
}

// Four sums of squares at once, each in index order like benchNormSquared.
void benchSquares4(const float* v0, const float* v1, const float* v2, const float* v3, size_t n, float out[4]) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (size_t i = 0; i < n; ++i) {
        s0 += v0[i] * v0[i];
        s1 += v1[i] * v1[i];
        s2 += v2[i] * v2[i];
        s3 += v3[i] * v3[i];
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
}

float benchDot(const float* a, const float* b, size_t n) {
    float dot = 0;
    for (size_t i = 0; i < n; ++i) dot += a[i] * b[i];
    return dot;
}

// Ranking order: higher score first, then the lower person id (ids follow
// the names' order). A score that is not a number ranks last.
float benchRankKey(float score) {
    return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score;
}

bool benchRanksBefore(float scoreA, int idA, float scoreB, int idB) {
    const float a = benchRankKey(scoreA), b = benchRankKey(scoreB);
    if (a != b) return a > b;
    return idA < idB;
}

bool benchFloatBefore(float a, float b) {
    return std::isnan(b) ? !std::isnan(a) : a < b;
}

// The samples' embeddings with what every cosine against them repeats.
class BenchVectors {
public:
    explicit BenchVectors(const std::vector<Sample>& samples) : samples_(samples), squares_(samples.size()) {
        for (size_t i = 0; i < samples.size(); ++i) squares_[i] = benchNormSquared(samples[i].embedding);
    }

    float cosine(size_t a, size_t b) const {
        const auto& va = samples_[a].embedding;
        const auto& vb = samples_[b].embedding;
        if (va.empty() || va.size() != vb.size()) return 0;
        return benchCosineOfSums(benchDot(va.data(), vb.data(), va.size()), squares_[a], squares_[b]);
    }

    // The cosines of the query against each listed sample, into `out`.
    void row(size_t query, const std::vector<size_t>& others, std::vector<float>& out) const {
        out.assign(others.size(), 0.0f);
        const auto& q = samples_[query].embedding;
        if (q.empty()) return;
        size_t same[4];
        size_t pending = 0;
        auto flush = [&](size_t count) {
            const float* b[4];
            for (size_t k = 0; k < 4; ++k) b[k] = samples_[others[same[k < count ? k : 0]]].embedding.data();
            float dots[4];
            benchDots4(q.data(), b[0], b[1], b[2], b[3], q.size(), dots);
            for (size_t k = 0; k < count; ++k)
                out[same[k]] = benchCosineOfSums(dots[k], squares_[query], squares_[others[same[k]]]);
        };
        for (size_t j = 0; j < others.size(); ++j) {
            if (samples_[others[j]].embedding.size() != q.size()) continue;  // scores 0
            same[pending++] = j;
            if (pending == 4) {
                flush(4);
                pending = 0;
            }
        }
        if (pending > 0) flush(pending);
    }

private:
    const std::vector<Sample>& samples_;
    std::vector<float> squares_;
};

// Person ids in name order, and each sample's person id and call id.
struct BenchIndex {
    std::vector<QString> people;
    std::vector<int> personOf;
    std::vector<int> callOf;
    int calls = 0;

    explicit BenchIndex(const std::vector<Sample>& samples) {
        std::map<QString, int> personIds, callIds;
        for (const Sample& sample : samples) {
            personIds.emplace(sample.person, 0);
            callIds.emplace(sample.call, 0);
        }
        for (auto& [name, id] : personIds) {
            id = int(people.size());
            people.push_back(name);
        }
        int next = 0;
        for (auto& entry : callIds) entry.second = next++;
        calls = next;
        for (const Sample& sample : samples) {
            personOf.push_back(personIds.at(sample.person));
            callOf.push_back(callIds.at(sample.call));
        }
    }
};

std::vector<Ranked> benchRanking(const std::vector<std::pair<int, float>>& scored, const std::vector<QString>& people) {
    std::vector<std::pair<int, float>> order = scored;
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return benchRanksBefore(a.second, a.first, b.second, b.first);
    });
    std::vector<Ranked> ranked;
    ranked.reserve(order.size());
    for (const auto& [id, score] : order) ranked.push_back({people[size_t(id)], score});
    return ranked;
}

// Scores of a query against the centroids of drawn unit vectors, four
// centroids at a time: each sum still runs in the order of
// VoicePrints::combine and VoicePrints::cosine, only side by side.
class BenchCentroidScorer {
public:
    explicit BenchCentroidScorer(const std::vector<std::vector<float>>& units) : units_(units) {}

    // scores[d] for the samples drawn[from[d]] ... drawn[from[d + 1] - 1].
    void score(const std::vector<float>& query, float querySquares, const std::vector<size_t>& drawn,
               const std::vector<size_t>& from, std::vector<float>& scores) {
        const size_t count = from.size() - 1;
        const size_t dims = query.size();
        size_t d = 0;
        while (d < count) {
            const size_t batch = std::min<size_t>(4, count - d);
            bool plain = dims == 0;
            for (size_t b = 0; b < batch && !plain; ++b) {
                for (size_t at = from[d + b]; at < from[d + b + 1]; ++at) plain = plain || units_[drawn[at]].size() != dims;
            }
            if (plain) {
                for (size_t b = 0; b < batch; ++b) scores[d + b] = plainScore(query, querySquares, drawn, from[d + b], from[d + b + 1]);
            } else {
                batchScores(query.data(), querySquares, dims, drawn, from, d, batch, scores);
            }
            d += batch;
        }
    }

private:
    // VoicePrints::cosine of the query and VoicePrints::combine of the unit
    // vectors, with weights of 1.0.
    float plainScore(const std::vector<float>& query, float querySquares, const std::vector<size_t>& drawn, size_t begin,
                     size_t end) const {
        const size_t dims = units_[drawn[begin]].size();
        std::vector<float> sum(dims, 0.0f);
        const float weight = 1.0f;
        for (size_t at = begin; at < end; ++at) {
            const std::vector<float>& direction = units_[drawn[at]];
            if (direction.size() != dims) continue;
            for (size_t i = 0; i < dims; ++i) sum[i] += weight * direction[i];
        }
        const std::vector<float> centroid = VoicePrints::unit(sum);
        if (query.empty() || query.size() != centroid.size()) return 0;
        return benchCosineOfSums(benchDot(query.data(), centroid.data(), dims), querySquares, benchNormSquared(centroid));
    }

    void batchScores(const float* query, float querySquares, size_t dims, const std::vector<size_t>& drawn,
                     const std::vector<size_t>& from, size_t first, size_t batch, std::vector<float>& scores) {
        sums_.assign(4 * dims, 0.0f);
        const float weight = 1.0f;
        for (size_t b = 0; b < batch; ++b) {
            float* sum = &sums_[b * dims];
            for (size_t at = from[first + b]; at < from[first + b + 1]; ++at) {
                const float* direction = units_[drawn[at]].data();
                for (size_t i = 0; i < dims; ++i) sum[i] += weight * direction[i];
            }
        }
        float* s0 = &sums_[0];
        float* s1 = &sums_[dims];
        float* s2 = &sums_[2 * dims];
        float* s3 = &sums_[3 * dims];
        // Unit length, as OfflineDiarizer::unitLength does it.
        float lengths[4];
        benchSquares4(s0, s1, s2, s3, dims, lengths);
        float* sums[4] = {s0, s1, s2, s3};
        const float norms[4] = {std::sqrt(lengths[0]), std::sqrt(lengths[1]), std::sqrt(lengths[2]), std::sqrt(lengths[3])};
        for (size_t b = 0; b < 4; ++b) {
            if (!(norms[b] > 0)) continue;
            for (size_t i = 0; i < dims; ++i) sums[b][i] = sums[b][i] / norms[b];
        }
        float dots[4];
        benchDots4(query, s0, s1, s2, s3, dims, dots);
        float squares[4];
        benchSquares4(s0, s1, s2, s3, dims, squares);
        for (size_t b = 0; b < batch; ++b) scores[first + b] = benchCosineOfSums(dots[b], querySquares, squares[b]);
    }

    const std::vector<std::vector<float>>& units_;
    std::vector<float> sums_;
};

float benchCosineTo(const std::vector<float>& query, float querySquares, const std::vector<float>& other) {
    if (query.empty() || query.size() != other.size()) return 0;
    return benchCosineOfSums(benchDot(query.data(), other.data(), query.size()), querySquares,
                             benchNormSquared(other));
}

}  // namespace

const std::array<float, 17> thresholds = [] {
    std::array<float, 17> grid{};
    for (int i = 0; i < 17; ++i) grid[size_t(i)] = 0.5f + float(i) * 0.025f;
    return grid;
}();

std::vector<Ranked> rank(const Sample& query, const std::vector<Sample>& gallery, Scorer scorer) {
    std::map<QString, std::vector<const Sample*>> byPerson;
    for (const Sample& sample : gallery) byPerson[sample.person].push_back(&sample);
    std::vector<QString> people;
    std::vector<std::pair<int, float>> scored;
    for (const auto& [person, samples] : byPerson) {
        float score = -1;
        if (scorer == Scorer::maxCosine) {
            for (const Sample* sample : samples) {
                const float c = VoicePrints::cosine(query.embedding, sample->embedding);
                if (c > score) score = c;
            }
        } else {
            std::vector<std::vector<float>> vectors;
            for (const Sample* sample : samples) vectors.push_back(sample->embedding);
            score = VoicePrints::cosine(query.embedding, VoicePrints::combine(vectors, std::vector<double>(vectors.size(), 1.0)));
        }
        scored.push_back({int(people.size()), score});
        people.push_back(person);
    }
    return benchRanking(scored, people);
}

Pairs pairs(const std::vector<Sample>& samples) {
    Pairs result;
    const BenchVectors vectors(samples);
    std::vector<size_t> later;
    std::vector<float> cosines;
    for (size_t i = 0; i + 1 < samples.size(); ++i) {
        later.clear();
        for (size_t j = i + 1; j < samples.size(); ++j) later.push_back(j);
        vectors.row(i, later, cosines);
        for (size_t k = 0; k < later.size(); ++k) {
            const Sample& a = samples[i];
            const Sample& b = samples[later[k]];
            const bool samePerson = a.person == b.person;
            const bool sameCall = a.call == b.call;
            std::vector<float>& list = sameCall ? (samePerson ? result.sameWithin : result.diffWithin)
                                                : (samePerson ? result.sameCross : result.diffCross);
            list.push_back(cosines[k]);
        }
    }
    return result;
}

void sortAscending(std::vector<float>& values) {
    std::sort(values.begin(), values.end(), benchFloatBefore);
}

std::optional<float> percentileOfSorted(const std::vector<float>& sorted, double p) {
    if (sorted.empty()) return std::nullopt;
    const double pos = double(sorted.size() - 1) * p;
    const double lo = std::floor(pos);
    const float low = sorted[size_t(lo)];
    const float high = sorted[size_t(std::ceil(pos))];
    return low + (high - low) * float(pos - lo);
}

std::optional<float> percentile(std::vector<float> values, double p) {
    sortAscending(values);
    return percentileOfSorted(values, p);
}

std::vector<Outcome> leaveOneCallOut(const std::vector<Sample>& samples, Scorer scorer) {
    const BenchIndex index(samples);
    const BenchVectors vectors(samples);
    const size_t peopleCount = index.people.size();

    // Each person's samples, and the calls each person speaks in.
    std::vector<std::vector<size_t>> samplesOf(peopleCount);
    std::vector<std::vector<bool>> inCall(peopleCount, std::vector<bool>(size_t(index.calls), false));
    for (size_t i = 0; i < samples.size(); ++i) {
        samplesOf[size_t(index.personOf[i])].push_back(i);
        inCall[size_t(index.personOf[i])][size_t(index.callOf[i])] = true;
    }
    // A person's centroid depends only on which call is left out, and only
    // when the person speaks in it.
    std::map<std::pair<int, int>, std::vector<float>> centroids;
    auto centroid = [&](int person, int leftOutCall) -> const std::vector<float>& {
        const int key = inCall[size_t(person)][size_t(leftOutCall)] ? leftOutCall : -1;
        auto it = centroids.find({person, key});
        if (it == centroids.end()) {
            std::vector<std::vector<float>> kept;
            for (size_t i : samplesOf[size_t(person)]) {
                if (index.callOf[i] != key) kept.push_back(samples[i].embedding);
            }
            it = centroids.emplace(std::make_pair(person, key),
                                   VoicePrints::combine(kept, std::vector<double>(kept.size(), 1.0)))
                     .first;
        }
        return it->second;
    };

    std::vector<Outcome> outcomes;
    outcomes.reserve(samples.size());
    std::vector<size_t> gallery;
    std::vector<float> cosines;
    std::vector<float> best(peopleCount);
    std::vector<bool> present(peopleCount);
    for (size_t q = 0; q < samples.size(); ++q) {
        const Sample& query = samples[q];
        const int queryCall = index.callOf[q];
        gallery.clear();
        for (size_t j = 0; j < samples.size(); ++j) {
            if (index.callOf[j] != queryCall) gallery.push_back(j);
        }
        std::fill(present.begin(), present.end(), false);
        for (size_t j : gallery) present[size_t(index.personOf[j])] = true;

        std::vector<std::pair<int, float>> scored;
        if (scorer == Scorer::maxCosine) {
            vectors.row(q, gallery, cosines);
            std::fill(best.begin(), best.end(), -1.0f);
            for (size_t k = 0; k < gallery.size(); ++k) {
                float& top = best[size_t(index.personOf[gallery[k]])];
                if (cosines[k] > top) top = cosines[k];
            }
            for (size_t p = 0; p < peopleCount; ++p) {
                if (present[p]) scored.push_back({int(p), best[p]});
            }
        } else {
            const float querySquares = benchNormSquared(query.embedding);
            for (size_t p = 0; p < peopleCount; ++p) {
                if (present[p]) scored.push_back({int(p), benchCosineTo(query.embedding, querySquares, centroid(int(p), queryCall))});
            }
        }
        Outcome outcome;
        outcome.truth = query.person;
        outcome.app = query.app;
        outcome.truthInGallery = present[size_t(index.personOf[q])];
        outcome.ranked = benchRanking(scored, index.people);
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

Rates rates(const std::vector<Outcome>& outcomes, float threshold) {
    Rates r;
    r.threshold = threshold;
    r.n = int(outcomes.size());
    for (const Outcome& outcome : outcomes) {
        if (outcome.ranked.empty() || !(outcome.ranked.front().score >= threshold)) {
            ++r.abstains;
            continue;
        }
        if (outcome.ranked.front().person == outcome.truth) {
            ++r.correct;
        } else {
            ++r.falseAccepts;
        }
        bool shown = false;
        const size_t alternatives = std::min(outcome.ranked.size(), size_t(shownAlternatives));
        for (size_t i = 0; i < alternatives; ++i) {
            const Ranked& entry = outcome.ranked[i];
            if (entry.score >= threshold && entry.person == outcome.truth) shown = true;
        }
        if (shown) {
            ++r.altHits;
        } else {
            ++r.altFalseAccepts;
        }
    }
    return r;
}

bool meetsConfidentBar(const Rates& r) {
    return r.correct > 0 && r.rate(r.falseAccepts) <= 0.010000001;
}

bool meetsAlternativesBar(const Rates& r) {
    return r.altHits > 0 && r.rate(r.altFalseAccepts) <= 0.050000001;
}

Recommendation recommend(std::vector<Rates> rates) {
    std::stable_sort(rates.begin(), rates.end(), [](const Rates& a, const Rates& b) { return a.threshold < b.threshold; });
    Recommendation result;
    for (const Rates& r : rates) {
        if (meetsConfidentBar(r)) {
            result.confident = r;
            break;
        }
    }
    for (const Rates& r : rates) {
        if (result.confident && r.threshold > result.confident->threshold) break;
        if (meetsAlternativesBar(r)) {
            result.alternatives = r;
            break;
        }
    }
    return result;
}

std::vector<CurvePoint> samplesCurve(const std::vector<Sample>& samples, int maxK, int reps, std::uint64_t seed,
                                     Scorer scorer) {
    const BenchIndex index(samples);
    const size_t n = samples.size();
    const size_t peopleCount = index.people.size();
    std::vector<std::vector<size_t>> samplesOf(peopleCount);
    for (size_t i = 0; i < n; ++i) samplesOf[size_t(index.personOf[i])].push_back(i);

    // Every draw scores against the same rows and unit vectors: work them
    // out once.
    std::vector<std::vector<float>> rows;
    std::vector<std::vector<float>> units;
    std::vector<float> squares;
    if (scorer == Scorer::maxCosine) {
        const BenchVectors vectors(samples);
        std::vector<size_t> all(n);
        for (size_t i = 0; i < n; ++i) all[i] = i;
        rows.resize(n);
        for (size_t i = 0; i < n; ++i) vectors.row(i, all, rows[i]);
    } else {
        units.reserve(n);
        for (const Sample& sample : samples) {
            units.push_back(VoicePrints::unit(sample.embedding));
            squares.push_back(benchNormSquared(sample.embedding));
        }
    }
    BenchCentroidScorer centroids(units);

    SplitMix64 generator(seed);
    std::vector<CurvePoint> curve;
    std::vector<size_t> candidates;
    // The people drawn for one query: their ids and where their drawn
    // samples lie in `drawn`.
    std::vector<int> drawnPeople;
    std::vector<size_t> drawnFrom;
    std::vector<size_t> drawn;
    std::vector<float> scores;
    for (int k = 1; k <= std::max(maxK, 1); ++k) {
        long long hits = 0, queries = 0;
        for (int rep = 0; rep < reps; ++rep) {
            for (size_t q = 0; q < n; ++q) {
                const int queryCall = index.callOf[q];
                const int truth = index.personOf[q];
                size_t truthCandidates = 0;
                for (size_t i : samplesOf[size_t(truth)]) truthCandidates += index.callOf[i] != queryCall;
                if (truthCandidates < size_t(k)) continue;

                // All draws first, in person order; the scores never steer them.
                drawnPeople.clear();
                drawnFrom.clear();
                drawn.clear();
                for (size_t p = 0; p < peopleCount; ++p) {
                    candidates.clear();
                    for (size_t i : samplesOf[p]) {
                        if (index.callOf[i] != queryCall) candidates.push_back(i);
                    }
                    if (candidates.empty()) continue;
                    generator.shuffle(candidates);
                    drawnPeople.push_back(int(p));
                    drawnFrom.push_back(drawn.size());
                    drawn.insert(drawn.end(), candidates.begin(),
                                 candidates.begin() + std::ptrdiff_t(std::min(candidates.size(), size_t(k))));
                }
                drawnFrom.push_back(drawn.size());

                ++queries;
                scores.assign(drawnPeople.size(), -1.0f);
                if (scorer == Scorer::maxCosine) {
                    for (size_t d = 0; d < drawnPeople.size(); ++d) {
                        for (size_t at = drawnFrom[d]; at < drawnFrom[d + 1]; ++at)
                            scores[d] = std::max(scores[d], rows[q][drawn[at]]);
                    }
                } else {
                    centroids.score(samples[q].embedding, squares[q], drawn, drawnFrom, scores);
                }
                int bestPerson = -1;
                float bestScore = 0;
                for (size_t d = 0; d < drawnPeople.size(); ++d) {
                    if (bestPerson < 0 || benchRanksBefore(scores[d], drawnPeople[d], bestScore, bestPerson)) {
                        bestPerson = drawnPeople[d];
                        bestScore = scores[d];
                    }
                }
                if (bestPerson == truth) ++hits;
            }
        }
        curve.push_back({k, int(queries), queries == 0 ? 0.0 : double(hits) / double(queries)});
    }
    return curve;
}

std::optional<int> stabilizesAt(const std::vector<CurvePoint>& curve, double gain) {
    std::vector<CurvePoint> kept;
    for (const CurvePoint& point : curve) {
        if (point.queries > 0) kept.push_back(point);
    }
    for (size_t from = 0; from < kept.size(); ++from) {
        bool flat = true;
        for (size_t i = from + 1; i < kept.size(); ++i) {
            if (!(kept[i].accuracy - kept[i - 1].accuracy < gain)) flat = false;
        }
        if (flat) return kept[from].k;
    }
    return std::nullopt;
}

}  // namespace VoiceBench
