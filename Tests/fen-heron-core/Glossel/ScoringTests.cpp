#include "GlosselFixture.h"
#include "Hashing.h"
#include "Metadata.h"
#include "Weights.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

FixtureModel tiny() {
    FixtureModel f;
    f.labels = {QStringLiteral("en"), QStringLiteral("pl"), QStringLiteral("de")};
    f.numBuckets = 10;
    f.dim = 4;
    f.orders = {1, 2, 3};
    f.scale = 0.5;
    for (int b = 0; b < 10; ++b)
        for (int j = 0; j < 4; ++j)
            f.embedding.push_back(static_cast<int8_t>((b * 7 + j * 3) % 11 - 5));
    f.weight = {0.5f, -0.25f, 1.0f, 0.0f, -0.5f, 0.75f, 0.0f, 0.25f, 0.125f, 0.125f, -1.0f, 0.5f};
    f.bias = {0.1f, -0.2f, 0.3f};
    return f;
}

Weights weightsOf(const FixtureModel& f) { return Weights(f.weightBytes(), Metadata(f.metadataJSON())); }

// The pooled sum in bucket order with single-precision products.
std::vector<float> referencePooled(const FixtureModel& f, const QString& text) {
    const auto dim = static_cast<size_t>(f.dim);
    std::vector<float> p(dim, 0.0f);
    for (const auto& [b, c] : Hashing::buckets(text, static_cast<uint32_t>(f.numBuckets), f.orders)) {
        const float factor = static_cast<float>(f.scale) * static_cast<float>(c);
        for (size_t j = 0; j < dim; ++j) {
            const float prod = factor * static_cast<float>(f.embedding[b * dim + j]);
            p[j] = prod + p[j];
        }
    }
    return p;
}

QSet<QString> all() { return {QStringLiteral("en"), QStringLiteral("pl"), QStringLiteral("de")}; }

}  // namespace

TEST(GlosselScoring, MatchesTheReferenceArithmeticBitForBit) {
    const FixtureModel f = tiny();
    const Weights w = weightsOf(f);
    const QString text = QStringLiteral("zaba ab");

    // Reference: pooled sum in bucket order, single-precision products,
    // scores accumulated in j order, softmax in double.
    const std::vector<float> p = referencePooled(f, text);
    std::vector<float> scores;
    for (int i = 0; i < 3; ++i) {
        float s = f.bias[static_cast<size_t>(i)];
        for (int j = 0; j < 4; ++j) {
            const float prod = f.weight[static_cast<size_t>(i * 4 + j)] * p[static_cast<size_t>(j)];
            s = s + prod;
        }
        scores.push_back(s);
    }
    const float m = *std::max_element(scores.begin(), scores.end());
    std::vector<double> e;
    double sum = 0;
    for (const float s : scores) {
        const float d = s - m;
        e.push_back(std::exp(static_cast<double>(d)));
        sum += e.back();
    }
    std::vector<std::pair<double, int>> order;
    for (int i = 0; i < 3; ++i)
        order.emplace_back(e[static_cast<size_t>(i)], i);
    std::stable_sort(order.begin(), order.end(), [](auto a, auto b) { return a.first > b.first; });

    EXPECT_EQ(w.pooled(text), p);
    const auto ranked = w.rank(text, all(), 3);
    ASSERT_EQ(ranked.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(ranked[k].language, f.labels[order[k].second]);
        EXPECT_EQ(ranked[k].probability, order[k].first / sum);  // bit-identical
    }
    EXPECT_EQ(w.rank(text, all(), 3), ranked);  // deterministic
}

// At the shipped model's width and orders the sums stay the reference's, bit for bit.
TEST(GlosselScoring, SixteenWideRowsPoolBitForBit) {
    FixtureModel f = tiny();
    f.numBuckets = 97;
    f.dim = 16;
    f.scale = 0.0088505568;
    f.orders = {1, 2, 3, 4, 5};
    f.embedding.clear();
    for (int b = 0; b < 97; ++b)
        for (int j = 0; j < 16; ++j)
            f.embedding.push_back(static_cast<int8_t>((b * 37 + j * 11) % 255 - 127));
    f.weight.assign(3 * 16, 0.25f);
    const Weights w = weightsOf(f);
    for (const QString& text : {QString(), QStringLiteral("a"), QStringLiteral("zaba ab"),
                                QStringLiteral("the quick brown fox jumps over the lazy dog and the dog sleeps"),
                                // Counts in the hundreds, so the factors are not all small.
                                QString(300, u'x') + QStringLiteral(" ab ab ab")})
        EXPECT_EQ(w.pooled(text), referencePooled(f, text)) << text.toStdString();
}

TEST(GlosselScoring, AllowedSetsAndTopK) {
    const Weights w = weightsOf(tiny());
    const QString text = QStringLiteral("ab");
    EXPECT_TRUE(w.rank(text, QSet<QString>{}, 3).empty());
    EXPECT_TRUE(w.rank(text, {QStringLiteral("xx")}, 3).empty());
    EXPECT_TRUE(w.rank(text, all(), 0).empty());
    EXPECT_EQ(w.rank(text, all(), 10).size(), 3u);
    const auto single = w.rank(text, {QStringLiteral("pl"), QStringLiteral("xx")}, 3);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], (Prediction{QStringLiteral("pl"), 1.0}));
    // topK cuts the list, not the softmax.
    const auto full = w.rank(text, all(), 3);
    const auto top1 = w.rank(text, all(), 1);
    ASSERT_EQ(top1.size(), 1u);
    EXPECT_EQ(top1[0], full[0]);
}

TEST(GlosselScoring, EmptyTextScoresTheBiasesAndTiesKeepModelOrder) {
    FixtureModel f = tiny();
    const Weights w = weightsOf(f);
    const auto ranked = w.rank(QStringLiteral("   "), all(), 3);
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].language, QStringLiteral("de"));  // bias 0.3
    const double sum = std::exp(double(0.1f - 0.3f)) + std::exp(double(-0.2f - 0.3f)) + 1.0;
    EXPECT_EQ(ranked[0].probability, 1.0 / sum);

    // Equal rows and biases: equal probabilities, labels in metadata order.
    f.weight = std::vector<float>(12, 0.25f);
    f.bias = {0.0f, 0.0f, 0.0f};
    const auto tied = weightsOf(f).rank(QStringLiteral("abc"), all(), 3);
    ASSERT_EQ(tied.size(), 3u);
    EXPECT_EQ(tied[0].language, QStringLiteral("en"));
    EXPECT_EQ(tied[1].language, QStringLiteral("pl"));
    EXPECT_EQ(tied[2].language, QStringLiteral("de"));
    EXPECT_EQ(tied[0].probability, tied[2].probability);
}

// Ties between later equal scores keep model order among the leaders; a NaN
// weight (a damaged model) still answers every label, in model order, at 0.
TEST(GlosselScoring, TopKKeepsTheEarliestOfEqualScoresAndSurvivesNaN) {
    FixtureModel f = tiny();
    f.weight = std::vector<float>(12, 0.0f);
    f.bias = {0.1f, 0.5f, 0.5f};  // en, pl, de
    const auto two = weightsOf(f).rank(QStringLiteral("abc"), all(), 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].language, QStringLiteral("pl"));
    EXPECT_EQ(two[1].language, QStringLiteral("de"));

    f.bias = {std::nanf(""), 0.0f, 0.0f};
    const auto damaged = weightsOf(f).rank(QStringLiteral("abc"), all(), 3);
    ASSERT_EQ(damaged.size(), 3u);
    EXPECT_EQ(damaged[0].language, QStringLiteral("en"));
    EXPECT_EQ(damaged[1].language, QStringLiteral("pl"));
    EXPECT_EQ(damaged[2].language, QStringLiteral("de"));
    EXPECT_EQ(damaged[0].probability, 0.0);
}

TEST(GlosselScoring, RepeatingAWordDoublesItsContribution) {
    const Weights w = weightsOf(tiny());
    auto once = w.pooled(QStringLiteral("zab"));
    for (auto& v : once)
        v *= 2;
    EXPECT_EQ(w.pooled(QStringLiteral("zab zab")), once);
}
