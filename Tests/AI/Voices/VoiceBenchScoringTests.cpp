#include "PrintAt.h"
#include "SplitMix64.h"
#include "TextLiterals.h"
#include "VoiceBench.h"
#include "VoicePrints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace {

VoiceBench::Sample voice(const char* call, const char* person, std::vector<float> embedding, const char* app = "Call Zoom") {
    VoiceBench::Sample sample;
    sample.call = s(call);
    sample.person = s(person);
    sample.app = s(app);
    sample.label = s("Remote 1");
    sample.seconds = 30;
    sample.purity = 1;
    sample.embedding = std::move(embedding);
    return sample;
}

std::vector<float> cosineAt(double cosine) { return printAt(cosine); }
// Float prints carry about 1e-7 of rounding in a plain cosine; the print
// cosine's wider angle makes that some twenty times more.
constexpr double kScoreRounding = 1e-5;

// People with a voice each, spread over calls, with noise: near enough to
// tell apart, far enough to make mistakes.
std::vector<VoiceBench::Sample> noisyCalls(std::uint64_t seed, int people, int calls, int dims) {
    SplitMix64 random(seed);
    auto uniform = [&] { return float(double(random.next() >> 11) / 9007199254740992.0) * 2.0f - 1.0f; };
    std::vector<std::vector<float>> centres(size_t(people), std::vector<float>(size_t(dims), 0.0f));
    for (auto& centre : centres)
        for (float& x : centre) x = uniform();
    std::vector<VoiceBench::Sample> samples;
    for (int c = 0; c < calls; ++c) {
        for (int p = 0; p < people; ++p) {
            if (random.below(3) == 0) continue;  // not everyone is in every call
            const int voices = random.below(4) == 0 ? 2 : 1;
            for (int v = 0; v < voices; ++v) {
                std::vector<float> e = centres[size_t(p)];
                for (float& x : e) x += 0.9f * uniform();
                const QByteArray call = "call " + QByteArray::number(c);
                const QByteArray person = "person " + QByteArray::number(p);
                samples.push_back(voice(call.constData(), person.constData(), e, p % 2 ? "Call Zoom" : "Call Teams"));
            }
        }
    }
    return samples;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameRanking(const std::vector<VoiceBench::Ranked>& a, const std::vector<VoiceBench::Ranked>& b, const std::string& where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].person, b[i].person) << where << " #" << i;
        EXPECT_TRUE(sameBits(a[i].score, b[i].score)) << where << " #" << i << " " << a[i].score << " " << b[i].score;
    }
}

TEST(SplitMix64, PublishedStepsAndBoundedDraws) {
    SplitMix64 first(1234567);
    EXPECT_EQ(first.next(), 6457827717110365317ull);
    EXPECT_EQ(first.next(), 3203168211198807973ull);

    SplitMix64 shuffler(20261001);
    std::vector<int> list{0, 1, 2, 3, 4};
    shuffler.shuffle(list);
    EXPECT_EQ(list, (std::vector<int>{0, 1, 4, 2, 3}));

    // Just above 2^63 nearly half the products are rejected.
    SplitMix64 draws(20261001);
    const std::uint64_t bound = (std::uint64_t(1) << 63) + 1;
    const std::uint64_t firstDraw = draws.below(bound);
    EXPECT_EQ(firstDraw, 1045869299810677606ull);
    for (int i = 0; i < 4; ++i) EXPECT_LT(draws.below(bound), bound);
    SplitMix64 steps(20261001);
    for (int i = 0; i < 12; ++i) steps.next();
    EXPECT_EQ(draws.next(), steps.next()) << "five draws take twelve steps";

    // Fewer than two elements draw nothing.
    SplitMix64 idle(7), fresh(7);
    std::vector<int> one{9};
    idle.shuffle(one);
    EXPECT_EQ(idle.next(), fresh.next());
}

TEST(VoiceBenchScoring, RankingOrdersPeopleByScoreThenName) {
    const VoiceBench::Sample query = voice("q", "A", {1, 0});
    const struct {
        const char* name;
        std::vector<VoiceBench::Sample> gallery;
        VoiceBench::Scorer scorer;
        std::vector<VoiceBench::Ranked> expected;
    } cases[] = {
        {"the best of a person's samples counts",
         {voice("c1", "A", cosineAt(0.9)), voice("c2", "A", cosineAt(0.3)), voice("c3", "B", cosineAt(0.6))},
         VoiceBench::Scorer::maxCosine,
         {{s("A"), 0.9f}, {s("B"), 0.6f}}},
        {"equal scores go by name", {voice("c1", "Zed", cosineAt(0.5)), voice("c2", "Amy", cosineAt(0.5))}, VoiceBench::Scorer::maxCosine,
         {{s("Amy"), 0.5f}, {s("Zed"), 0.5f}}},
        {"the centroid of two opposite halves",
         {voice("c1", "A", {0, 1}), voice("c2", "A", {0, -1}), voice("c3", "B", {3, 0})},
         VoiceBench::Scorer::meanCentroid,
         {{s("B"), 1.0f}, {s("A"), 0.0f}}},
        {"another dimension scores 0 for everybody", {voice("c1", "A", {1, 0, 0}), voice("c2", "B", {1, 0, 0})},
         VoiceBench::Scorer::meanCentroid,
         {{s("A"), 0.0f}, {s("B"), 0.0f}}},
        {"an empty gallery", {}, VoiceBench::Scorer::maxCosine, {}},
    };
    for (const auto& c : cases) {
        const std::vector<VoiceBench::Ranked> ranked = VoiceBench::rank(query, c.gallery, c.scorer);
        ASSERT_EQ(ranked.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < ranked.size(); ++i) {
            EXPECT_EQ(ranked[i].person, c.expected[i].person) << c.name;
            EXPECT_NEAR(ranked[i].score, c.expected[i].score, kScoreRounding) << c.name;
        }
    }
}

TEST(VoiceBenchScoring, PairsAndPercentiles) {
    const VoiceBench::Pairs pairs = VoiceBench::pairs(
        {voice("call 1", "A", cosineAt(1)), voice("call 2", "A", cosineAt(0.8)), voice("call 1", "B", cosineAt(0.5))});
    ASSERT_EQ(pairs.sameCross.size(), 1u);
    ASSERT_EQ(pairs.diffWithin.size(), 1u);
    ASSERT_EQ(pairs.diffCross.size(), 1u);
    EXPECT_TRUE(pairs.sameWithin.empty());
    EXPECT_NEAR(pairs.sameCross[0], 0.8f, kScoreRounding);
    EXPECT_NEAR(pairs.diffWithin[0], 0.5f, kScoreRounding);
    EXPECT_EQ(VoiceBench::pairs({voice("c", "A", {1})}), VoiceBench::Pairs{});

    const std::vector<float> four{0.8f, 0.2f, 0.6f, 0.4f};
    const struct {
        std::vector<float> values;
        double p;
        std::optional<float> expected;
    } cases[] = {
        {four, 0.5, 0.5f}, {four, 0.05, 0.23f}, {four, 0, 0.2f}, {four, 1, 0.8f}, {{0.7f}, 0.95, 0.7f}, {{}, 0.5, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<float> got = VoiceBench::percentile(c.values, c.p);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.p;
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-6) << c.p;
        }
    }
}

TEST(VoiceBenchScoring, LeaveOneCallOutMatchesRankingAgainstTheOtherCalls) {
    std::vector<VoiceBench::Sample> samples = noisyCalls(99, 7, 9, 24);
    samples.push_back(voice("lonely call", "person 99", std::vector<float>(24, 0.5f)));  // open-set
    samples.push_back(voice("odd call", "person 1", {1, 2, 3}));                        // other dimension
    for (VoiceBench::Scorer scorer : VoiceBench::allScorers) {
        const std::vector<VoiceBench::Outcome> outcomes = VoiceBench::leaveOneCallOut(samples, scorer);
        ASSERT_EQ(outcomes.size(), samples.size());
        for (size_t q = 0; q < samples.size(); ++q) {
            std::vector<VoiceBench::Sample> gallery;
            bool truthInGallery = false;
            for (const VoiceBench::Sample& other : samples) {
                if (other.call == samples[q].call) continue;
                gallery.push_back(other);
                truthInGallery = truthInGallery || other.person == samples[q].person;
            }
            const std::string where = VoiceBench::rawValue(scorer).toStdString() + " query " + std::to_string(q);
            EXPECT_EQ(outcomes[q].truth, samples[q].person) << where;
            EXPECT_EQ(outcomes[q].app, samples[q].app) << where;
            EXPECT_EQ(outcomes[q].truthInGallery, truthInGallery) << where;
            expectSameRanking(outcomes[q].ranked, VoiceBench::rank(samples[q], gallery, scorer), where);
        }
        EXPECT_FALSE(outcomes[samples.size() - 2].truthInGallery);
        for (const float t : VoiceBench::thresholds) {
            EXPECT_EQ(VoiceBench::rates({outcomes.back()}, t).abstains, 1) << "another dimension abstains at " << t;
        }
    }
}

TEST(VoiceBenchScoring, PairsAreThePlainCosinesBitForBit) {
    const std::vector<VoiceBench::Sample> samples = noisyCalls(5, 4, 5, 37);
    const VoiceBench::Pairs pairs = VoiceBench::pairs(samples);
    VoiceBench::Pairs plain;
    for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t j = i + 1; j < samples.size(); ++j) {
            const float c = VoicePrints::cosine(samples[i].embedding, samples[j].embedding);
            const bool samePerson = samples[i].person == samples[j].person;
            (samples[i].call == samples[j].call ? (samePerson ? plain.sameWithin : plain.diffWithin)
                                                : (samePerson ? plain.sameCross : plain.diffCross))
                .push_back(c);
        }
    }
    for (auto list : {&VoiceBench::Pairs::sameCross, &VoiceBench::Pairs::diffCross, &VoiceBench::Pairs::sameWithin,
                      &VoiceBench::Pairs::diffWithin}) {
        ASSERT_EQ((pairs.*list).size(), (plain.*list).size());
        EXPECT_EQ(std::memcmp((pairs.*list).data(), (plain.*list).data(), (plain.*list).size() * sizeof(float)), 0);
    }
}

TEST(VoiceBenchScoring, RatesAtAThreshold) {
    auto outcome = [](const char* truth, bool inGallery, std::vector<VoiceBench::Ranked> ranked) {
        return VoiceBench::Outcome{s(truth), s("Call Zoom"), inGallery, std::move(ranked)};
    };
    const float grid13 = VoiceBench::thresholds[13];
    const struct {
        const char* name;
        std::vector<VoiceBench::Outcome> outcomes;
        float threshold;
        VoiceBench::Rates expected;
    } cases[] = {
        {"no outcomes", {}, 0.5f, {0.5f, 0, 0, 0, 0, 0, 0}},
        {"correct, shown among alternatives", {outcome("A", true, {{s("A"), 0.8f}, {s("B"), 0.7f}})}, 0.6f,
         {0.6f, 1, 1, 0, 0, 1, 0}},
        {"wrong top, truth second and above the threshold",
         {outcome("A", true, {{s("B"), 0.8f}, {s("A"), 0.7f}})},
         0.6f,
         {0.6f, 1, 0, 1, 0, 1, 0}},
        {"wrong top, truth second but below the threshold",
         {outcome("A", true, {{s("B"), 0.8f}, {s("A"), 0.55f}})},
         0.6f,
         {0.6f, 1, 0, 1, 0, 0, 1}},
        {"truth fourth is never shown",
         {outcome("A", true, {{s("B"), 0.9f}, {s("C"), 0.9f}, {s("D"), 0.9f}, {s("A"), 0.9f}})},
         0.6f,
         {0.6f, 1, 0, 1, 0, 0, 1}},
        {"open-set: any name is a false accept", {outcome("A", false, {{s("B"), 0.9f}})}, 0.6f, {0.6f, 1, 0, 1, 0, 0, 1}},
        {"empty ranking abstains", {outcome("A", false, {})}, 0.5f, {0.5f, 1, 0, 0, 1, 0, 0}},
        {"a score exactly at the threshold counts", {outcome("A", true, {{s("A"), 0.7f}})}, 0.7f, {0.7f, 1, 1, 0, 0, 1, 0}},
        {"0.825 is below grid value 13", {outcome("A", true, {{s("A"), 0.825f}})}, grid13, {grid13, 1, 0, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        const VoiceBench::Rates r = VoiceBench::rates(c.outcomes, c.threshold);
        EXPECT_EQ(r, c.expected) << c.name;
        EXPECT_EQ(r.rate(r.correct), c.expected.n == 0 ? 0.0 : double(c.expected.correct) / c.expected.n) << c.name;
    }
    EXPECT_EQ(VoiceBench::thresholds.front(), 0.5f);
    EXPECT_GT(grid13, 0.825f);
    EXPECT_NEAR(VoiceBench::thresholds.back(), 0.9, 1e-6);
}

TEST(VoiceBenchScoring, Recommendation) {
    auto at = [](float threshold, int n, int correct, int falseAccepts, int altHits, int altFalseAccepts) {
        return VoiceBench::Rates{threshold, n, correct, falseAccepts, n - correct - falseAccepts, altHits, altFalseAccepts};
    };
    const struct {
        const char* name;
        std::vector<VoiceBench::Rates> rates;
        std::optional<float> confident;
        std::optional<float> alternatives;
    } cases[] = {
        {"nothing", {}, std::nullopt, std::nullopt},
        {"the first within 1 %, given in any order",
         {at(0.525f, 100, 50, 1, 40, 11), at(0.5f, 100, 60, 2, 58, 4)},
         0.525f,
         0.5f},
        {"exactly 1 % and 5 % pass", {at(0.5f, 100, 60, 1, 56, 5)}, 0.5f, 0.5f},
        {"no confident threshold: alternatives anywhere",
         {at(0.5f, 100, 60, 20, 70, 10), at(0.9f, 100, 10, 2, 12, 0)},
         std::nullopt,
         0.9f},
        {"alternatives never above the confident threshold",
         {at(0.5f, 100, 60, 1, 40, 21), at(0.6f, 100, 50, 1, 45, 6), at(0.7f, 100, 40, 0, 40, 0)},
         0.5f,
         std::nullopt},
        {"nothing correct is no recommendation", {at(0.5f, 100, 0, 0, 0, 0)}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const VoiceBench::Recommendation r = VoiceBench::recommend(c.rates);
        EXPECT_EQ(r.confident ? std::optional<float>(r.confident->threshold) : std::nullopt, c.confident) << c.name;
        EXPECT_EQ(r.alternatives ? std::optional<float>(r.alternatives->threshold) : std::nullopt, c.alternatives)
            << c.name;
    }
}

// The curve as plainly as it can be said, to hold the quick one to.
std::vector<VoiceBench::CurvePoint> plainCurve(const std::vector<VoiceBench::Sample>& samples, int maxK, int reps, std::uint64_t seed,
                                   VoiceBench::Scorer scorer) {
    SplitMix64 generator(seed);
    std::vector<VoiceBench::CurvePoint> curve;
    for (int k = 1; k <= std::max(maxK, 1); ++k) {
        int hits = 0, queries = 0;
        for (int rep = 0; rep < reps; ++rep) {
            for (const VoiceBench::Sample& query : samples) {
                std::map<QString, std::vector<VoiceBench::Sample>> candidates;
                for (const VoiceBench::Sample& other : samples) {
                    if (other.call != query.call) candidates[other.person].push_back(other);
                }
                if (candidates[query.person].size() < size_t(k)) continue;
                std::vector<VoiceBench::Sample> gallery;
                for (auto& [person, list] : candidates) {
                    generator.shuffle(list);
                    for (size_t i = 0; i < list.size() && i < size_t(k); ++i) gallery.push_back(list[i]);
                }
                ++queries;
                const std::vector<VoiceBench::Ranked> ranked = VoiceBench::rank(query, gallery, scorer);
                hits += !ranked.empty() && ranked.front().person == query.person;
            }
        }
        curve.push_back({k, queries, queries ? double(hits) / queries : 0.0});
    }
    return curve;
}

TEST(VoiceBenchCurve, DrawsAndScoresAsPlainlyStated) {
    const std::vector<VoiceBench::Sample> samples = noisyCalls(20261001, 5, 6, 16);
    for (VoiceBench::Scorer scorer : VoiceBench::allScorers) {
        const std::vector<VoiceBench::CurvePoint> curve = VoiceBench::samplesCurve(samples, 4, 3, 42, scorer);
        EXPECT_EQ(curve, plainCurve(samples, 4, 3, 42, scorer)) << VoiceBench::rawValue(scorer).toStdString();
        EXPECT_EQ(curve, VoiceBench::samplesCurve(samples, 4, 3, 42, scorer)) << "the same every time";
        ASSERT_EQ(curve.size(), 4u);
        EXPECT_GT(curve[0].queries, curve[3].queries) << "queries short of k samples are skipped";
    }
}

TEST(VoiceBenchCurve, EdgesOfTheCurve) {
    // B has two samples in other calls than the query's: counted at k = 1
    // and 2, skipped at 3.
    const std::vector<VoiceBench::Sample> samples = {voice("c1", "B", {1, 0}), voice("c2", "B", {0.9f, 0.1f}),
                                         voice("c3", "B", {0.8f, 0.2f}), voice("c1", "A", {0, 1})};
    const auto curve = VoiceBench::samplesCurve(samples, 3, 1, 1, VoiceBench::Scorer::maxCosine);
    ASSERT_EQ(curve.size(), 3u);
    EXPECT_EQ(curve[0].queries, 3);
    EXPECT_EQ(curve[1].queries, 3);
    EXPECT_EQ(curve[2].queries, 0);
    EXPECT_EQ(curve[2].accuracy, 0.0);

    EXPECT_EQ(VoiceBench::samplesCurve(samples, 0, 5, 1, VoiceBench::Scorer::maxCosine).size(), 1u);
    EXPECT_EQ(VoiceBench::samplesCurve(samples, 2, 0, 1, VoiceBench::Scorer::meanCentroid),
              (std::vector<VoiceBench::CurvePoint>{{1, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(VoiceBench::samplesCurve({}, 1, 20, 1, VoiceBench::Scorer::meanCentroid), (std::vector<VoiceBench::CurvePoint>{{1, 0, 0}}));
}

TEST(VoiceBenchCurve, StabilisesWhereMoreSamplesStopHelping) {
    auto points = [](std::vector<double> accuracies, int queries = 10) {
        std::vector<VoiceBench::CurvePoint> curve;
        for (size_t i = 0; i < accuracies.size(); ++i) curve.push_back({int(i) + 1, queries, accuracies[i]});
        return curve;
    };
    std::vector<VoiceBench::CurvePoint> gap = points({0.5, 0.9, 0.91});
    gap[1].queries = 0;  // a point without queries is left out
    const struct {
        const char* name;
        std::vector<VoiceBench::CurvePoint> curve;
        std::optional<int> expected;
    } cases[] = {
        {"small gains after k = 2", points({0.60, 0.75, 0.76, 0.77}), 2},
        {"a late jump", points({0.60, 0.61, 0.70}), 3},
        {"a drop is no gain", points({0.80, 0.70, 0.71}), 1},
        {"one point", points({0.3}), 1},
        {"no queries anywhere", points({0, 0}, 0), std::nullopt},
        {"points without queries skipped", gap, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(VoiceBench::stabilizesAt(c.curve, 0.02), c.expected) << c.name;
}

}  // namespace
