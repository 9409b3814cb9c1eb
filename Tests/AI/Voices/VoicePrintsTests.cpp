#include "TextLiterals.h"
#include "VoicePrints.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VoicePrints::Segment;
using VoicePrints::Voice;

float norm(const std::vector<float>& v) {
    float sum = 0;
    for (float x : v) sum += x * x;
    return std::sqrt(sum);
}

TEST(VoicePrints, VoicesGatherMergedClustersWeightedBySpeakingTime) {
    // Cluster 12 was merged into 3; 5 stands alone; 7 has no centroid.
    const VoicePrints::Centroids centroids = {
        {s("3"), {1, 0}}, {s("12"), {0, 2}}, {s("5"), {0, 1}}};
    const std::vector<Segment> segments = {
        {s("3"), 10.0f, 13.0f},  // 3 s
        {s("12"), 1.0f, 2.0f},   // 1 s
        {s("5"), 4.0f, 3.0f},    // backwards: no time, still a segment
        {s("7"), 20.0f, 21.0f},  // merged into 3 but without a centroid
    };
    const VoicePrints::MergedClusters merged = {{s("12"), s("3")}, {s("7"), s("3")}};
    const VoicePrints::ClusterLabels labels = {{s("3"), s("Remote 1")}, {s("5"), s("Remote 2")}, {s("9"), s("Remote 3")}};

    const std::vector<Voice> voices = VoicePrints::voices(centroids, segments, merged, labels, s("sys"));
    ASSERT_EQ(voices.size(), 2u);  // "Remote 3" has no cluster with a centroid

    const Voice& first = voices[0];
    EXPECT_EQ(first.label, s("Remote 1"));
    EXPECT_EQ(first.channel, s("sys"));
    EXPECT_EQ(first.clusters, (std::vector<QString>{s("12"), s("3")}));  // string order
    EXPECT_DOUBLE_EQ(first.seconds, 4.0);                                 // 7's second does not count
    EXPECT_EQ(first.segments, 3);
    EXPECT_EQ(first.spans, (std::vector<std::array<double, 2>>{{1, 2}, {10, 13}, {20, 21}}));
    EXPECT_FALSE(first.inTranscript);
    // 3 x (1,0) + 1 x (0,1), made unit.
    ASSERT_EQ(first.embedding.size(), 2u);
    EXPECT_NEAR(first.embedding[0], 3 / std::sqrt(10.0f), 1e-6);
    EXPECT_NEAR(first.embedding[1], 1 / std::sqrt(10.0f), 1e-6);

    const Voice& second = voices[1];
    EXPECT_EQ(second.label, s("Remote 2"));
    EXPECT_DOUBLE_EQ(second.seconds, 0.0);
    EXPECT_EQ(second.segments, 1);
    EXPECT_EQ(second.spans, (std::vector<std::array<double, 2>>{{4, 3}}));
    EXPECT_EQ(second.embedding, (std::vector<float>{0, 1}));
}

TEST(VoicePrints, VoicesOrderMicFirstThenLabelsByNumber) {
    const VoicePrints::Centroids centroids = {{s("a"), {1}}, {s("b"), {1}}, {s("c"), {1}}, {s("d"), {1}}};
    const VoicePrints::ClusterLabels labels = {
        {s("a"), s("Remote 10")}, {s("b"), s("Mic")}, {s("c"), s("Remote 2")}, {s("d"), s("remote 3")}};
    QStringList order;
    for (const Voice& v : VoicePrints::voices(centroids, {}, {}, labels, s("sys"))) order << v.label;
    EXPECT_EQ(order, QStringList({s("Mic"), s("Remote 2"), s("remote 3"), s("Remote 10")}));
}

TEST(VoicePrints, SpansRoundHalfAwayFromZeroToHundredths) {
    const struct {
        float start;
        double rounded;
    } cases[] = {
        {1.005f, 1.0},  // the float lies just below 1.005
        {2.125f, 2.13},
        {0.0f, 0.0},
        {3599.994f, 3599.99},
    };
    for (const auto& c : cases) {
        const auto voices = VoicePrints::voices({{s("1"), {1}}}, {{s("1"), c.start, c.start}}, {},
                                                {{s("1"), s("Remote 1")}}, s("sys"));
        ASSERT_EQ(voices.size(), 1u);
        EXPECT_DOUBLE_EQ(voices[0].spans[0][0], c.rounded) << c.start;
    }
}

TEST(VoicePrints, UnitCombineAndCosine) {
    EXPECT_EQ(VoicePrints::unit({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(VoicePrints::unit({0, 0}), (std::vector<float>{0, 0}));
    EXPECT_EQ(VoicePrints::unit({}), std::vector<float>{});
    const float nan = std::nanf("");
    const auto notANumber = VoicePrints::unit({nan, 1});
    EXPECT_TRUE(std::isnan(notANumber[0]));  // returned unchanged

    EXPECT_TRUE(VoicePrints::combine({}, {}).empty());
    // Zero weights: the plain sum of the unit vectors.
    const auto even = VoicePrints::combine({{2, 0}, {0, 5}}, {0, 0});
    EXPECT_NEAR(even[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(even[1], std::sqrt(0.5f), 1e-6);
    // A vector of another length is left out.
    EXPECT_EQ(VoicePrints::combine({{0, 3}, {1, 1, 1}}, {1, 5}), (std::vector<float>{0, 1}));
    // Opposite vectors cancel: zeros, not NaN.
    EXPECT_EQ(VoicePrints::combine({{1, 0}, {-1, 0}}, {1, 1}), (std::vector<float>{0, 0}));
    const auto weighted = VoicePrints::combine({{1, 0, 0}, {0, 1, 0}}, {1, 3});
    EXPECT_NEAR(norm(weighted), 1.0f, 1e-6);
    EXPECT_NEAR(weighted[1] / weighted[0], 3.0f, 1e-5);

    // Print cosines are those of the angle made kAngleSpread times wider, a half turn at most.
    const float wide = float(std::cos(VoicePrints::kAngleSpread * 0.1));
    const struct {
        std::vector<float> a, b;
        float cosine;
    } cosines[] = {
        {{1, 2, 3}, {1, 2, 3}, 1.0f},
        // Rounding takes the plain cosine of this one with itself past 1.
        {{0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, 1.0f},
        {{float(std::cos(0.1)), float(std::sin(0.1))}, {2, 0}, wide},
        {{1, 0}, {0, 1}, -1.0f},
        {{1, 0}, {-2, 0}, -1.0f},
        {{}, {}, 0.0f},
        {{1, 2}, {1, 2, 3}, 0.0f},
        {{0, 0}, {1, 0}, 0.0f},
        {{1, 0}, {0, 0}, 0.0f},
    };
    for (const auto& c : cosines) EXPECT_NEAR(VoicePrints::cosine(c.a, c.b), c.cosine, 1e-5);
    // Two unit vectors 0.2 apart are 2 asin(0.1) apart in angle.
    EXPECT_NEAR(VoicePrints::cosineForUnitDistance(0.2f), std::cos(VoicePrints::kAngleSpread * 2 * std::asin(0.1)), 1e-6);
    EXPECT_EQ(VoicePrints::cosineForUnitDistance(1.5f), -1.0f);
    EXPECT_EQ(VoicePrints::spreadCosine(1.0000001f), 1.0f);
    EXPECT_TRUE(std::isnan(VoicePrints::spreadCosine(std::nanf(""))));
    // Wider angles keep the scores' order until they reach the half turn.
    float before = 1.0f;
    for (double angle = 0.01; angle < 0.66; angle += 0.01) {
        const float now = VoicePrints::cosine({1, 0}, {float(std::cos(angle)), float(std::sin(angle))});
        EXPECT_LT(now, before) << angle;
        before = now;
    }
}

TEST(VoicePrints, SidecarCountsDimsAndMarksHeardVoices) {
    Voice remote1{s("Remote 1"), s("sys"), 3, 1, {s("1")}, {{0, 3}}, std::nullopt, {1, 0, 0}};
    Voice remote2 = remote1;
    remote2.label = s("Remote 2");
    VoicePrints::DiarizerSettings settings{s("offline"), 0.7, std::nullopt, 15, 10, 0.85};
    const VoicePrints::Sidecar empty(s("a.m4a"), s("2024-05-03T12:58:40Z"), settings, {});
    EXPECT_EQ(empty.dims, 0);
    EXPECT_EQ(empty.metric, s("cosine"));
    EXPECT_EQ(empty.version, 1);

    const VoicePrints::Sidecar sidecar(s("a.m4a"), s("2024-05-03T12:58:40Z"), settings, {remote1, remote2});
    EXPECT_EQ(sidecar.dims, 3);
    const auto heard = sidecar.markingHeard({s("Remote 1")});
    EXPECT_EQ(heard.voices[0].inTranscript, true);
    EXPECT_EQ(heard.voices[1].inTranscript, false);
    EXPECT_FALSE(sidecar.voices[0].inTranscript);  // the original is untouched
    for (const Voice& v : sidecar.markingHeard({}).voices) EXPECT_EQ(v.inTranscript, false);
    auto back = heard;
    for (Voice& v : back.voices) v.inTranscript.reset();
    EXPECT_EQ(back, sidecar);
}

}  // namespace
