#include "TextLiterals.h"
#include "VoiceBench.h"
#include "VoicePrintsFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

VoiceBench::Sample personSample(const QString& person, const QString& call = s("c1")) {
    VoiceBench::Sample sample;
    sample.call = call;
    sample.person = person;
    sample.app = s("Call Zoom");
    sample.label = s("Remote 1");
    sample.seconds = 20;
    sample.purity = 1;
    sample.embedding = {1, 0};
    return sample;
}

std::vector<VoiceBench::Sample> peopleWithCounts(const std::vector<std::pair<const char*, int>>& counts) {
    std::vector<VoiceBench::Sample> samples;
    for (const auto& [person, count] : counts) {
        for (int i = 0; i < count; ++i) samples.push_back(personSample(s(person)));
    }
    return samples;
}

TEST(VoiceBenchSamples, PseudonymsGoByMostSamplesThenName) {
    using Map = std::map<QString, QString>;
    const struct {
        const char* name;
        std::vector<std::pair<const char*, int>> counts;
        Map expected;
    } cases[] = {
        {"no samples", {}, {}},
        {"most samples first, equal counts by name",
         {{"C", 3}, {"A", 3}, {"B", 5}},
         {{s("B"), s("P01")}, {s("A"), s("P02")}, {s("C"), s("P03")}}},
        {"pseudonyms already: identity", {{"P02", 1}, {"P01", 4}}, {{s("P01"), s("P01")}, {s("P02"), s("P02")}}},
        {"three digits count as a pseudonym", {{"P007", 1}, {"P01", 4}}, {{s("P007"), s("P007")}, {s("P01"), s("P01")}}},
        {"a pseudonym beside a plain name is renumbered",
         {{"P01", 1}, {"Anna", 2}},
         {{s("Anna"), s("P01")}, {s("P01"), s("P02")}}},
        {"one digit is no pseudonym", {{"P1", 1}, {"P02", 2}}, {{s("P02"), s("P01")}, {s("P1"), s("P02")}}},
        {"names sort by code unit, upper case first", {{"bo", 1}, {"Bo", 1}}, {{s("Bo"), s("P01")}, {s("bo"), s("P02")}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VoiceBench::pseudonyms(peopleWithCounts(c.counts)), c.expected) << c.name;
    }
}

TEST(VoiceBenchSamples, PseudonymsPassNinetyNine) {
    std::vector<VoiceBench::Sample> samples;
    for (int i = 0; i < 101; ++i) samples.push_back(personSample(QStringLiteral("person %1").arg(i, 3, 10, QLatin1Char('0'))));
    const auto map = VoiceBench::pseudonyms(samples);
    EXPECT_EQ(map.at(s("person 000")), s("P01"));
    EXPECT_EQ(map.at(s("person 098")), s("P99"));
    EXPECT_EQ(map.at(s("person 099")), s("P100"));
    EXPECT_EQ(map.at(s("person 100")), s("P101"));
    // Read back from a file, they stay as they are.
    const auto again = VoiceBench::pseudonyms(VoiceBench::pseudonymised(samples, map));
    EXPECT_EQ(again.at(s("P100")), s("P100"));
}

TEST(VoiceBenchSamples, SamplesFileIsCompactSortedAndShortest) {
    VoiceBench::Sample plain = personSample(s("P01"), s("2026-10-01 10-00-00 Call"));
    plain.embedding = {0.825f, 0.1f, -2.0f, 1e-7f};
    plain.seconds = 15;
    plain.purity = 0.7;
    VoiceBench::Sample full = plain;
    full.language = s("de");
    full.note = s("a/b \"q\".md");
    full.evidence = VoiceBench::Evidence::modelNamed;
    full.embedding = {};
    EXPECT_EQ(VoiceBench::encodeSamples({plain, full}),
              QByteArray(R"([{"app":"Call Zoom","call":"2026-10-01 10-00-00 Call","embedding":[0.825,0.1,-2,1e-07],)"
                         R"("evidence":"owner-confirmed","label":"Remote 1","person":"P01","purity":0.7,"seconds":15},)"
                         R"({"app":"Call Zoom","call":"2026-10-01 10-00-00 Call","embedding":[],"evidence":"model-named",)"
                         R"("label":"Remote 1","language":"de","note":"a\/b \"q\".md","person":"P01","purity":0.7,"seconds":15}])"));
    EXPECT_EQ(VoiceBench::encodeSamples({}), QByteArray("[]"));
}

TEST(VoiceBenchSamples, EveryFieldReadsBackBitForBit) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    VoiceBench::Sample a = personSample(s("Anna Lind"));
    float halfway;  // its shortest text reads as the double halfway to its neighbour
    const std::uint32_t halfwayBits = 0x15ae43fd;
    std::memcpy(&halfway, &halfwayBits, sizeof halfway);
    a.embedding = {halfway, -halfway, std::nextafter(halfway, 1.0f), 0.825f, 0.82500005f, std::numeric_limits<float>::max(), denormal, -1e-30f, 1.0f / 3.0f, 16777217.0f};
    a.seconds = 15.123456789012345;
    a.purity = 2.0 / 3.0;
    a.language = s("fr");
    a.note = s("Call.md");
    VoiceBench::Sample b = personSample(s("Ümit"), s("c2"));
    for (VoiceBench::Evidence evidence : VoiceBench::allEvidence) {
        b.evidence = evidence;
        const std::vector<VoiceBench::Sample> back = VoiceBench::decodeSamples(VoiceBench::encodeSamples({a, b}));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0], a);
        EXPECT_EQ(back[1], b);
        ASSERT_EQ(back[0].embedding.size(), a.embedding.size());
        EXPECT_EQ(std::memcmp(back[0].embedding.data(), a.embedding.data(), a.embedding.size() * sizeof(float)), 0);
    }
}

TEST(VoiceBenchSamples, BadFilesFailToLoad) {
    const QByteArray good =
        R"({"app":"?","call":"c","embedding":[1],"evidence":"manual","label":"Remote 1","person":"P01","purity":1,"seconds":20)";
    const struct {
        const char* name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"the good one", "[" + good + "}]", true},
        {"optional keys null", "[" + good + R"(,"language":null,"note":null}])", true},
        {"no purity", R"([{"app":"?","call":"c","embedding":[1],"evidence":"manual","label":"L","person":"P","seconds":20}])",
         false},
        {"no app", R"([{"call":"c","embedding":[1],"evidence":"manual","label":"L","person":"P","purity":1,"seconds":20}])",
         false},
        {"evidence of another kind", "[" + QByteArray(good).replace("\"manual\"", "\"Manual\"") + "}]", false},
        {"a word in the embedding", "[" + QByteArray(good).replace("[1]", "[1,\"x\"]") + "}]", false},
        {"a language that is a number", "[" + good + R"(,"language":3}])", false},
        {"seconds as text", "[" + QByteArray(good).replace("\"seconds\":20", "\"seconds\":\"20\"") + "}]", false},
        {"an object, not an array", good + "}", false},
        {"an element that is no object", "[1]", false},
        {"cut short", "[" + good, false},
        {"empty bytes", "", false},
    };
    for (const auto& c : cases) {
        bool loaded = true;
        try {
            VoiceBench::decodeSamples(c.bytes);
        } catch (const VoicePrints::FileError&) {
            loaded = false;
        }
        EXPECT_EQ(loaded, c.loads) << c.name;
    }
}

TEST(VoiceBenchSamples, NumbersThatAreNotFiniteAreNotWritten) {
    for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        VoiceBench::Sample inEmbedding = personSample(s("A"));
        inEmbedding.embedding = {0.5f, bad};
        EXPECT_THROW(VoiceBench::encodeSamples({inEmbedding}), VoicePrints::FileError);
        VoiceBench::Sample inPurity = personSample(s("A"));
        inPurity.purity = double(bad);
        EXPECT_THROW(VoiceBench::encodeSamples({inPurity}), VoicePrints::FileError);
    }
}

TEST(VoiceBenchSamples, FilesNameNoPerson) {
    std::vector<VoiceBench::Sample> samples = peopleWithCounts({{"Anna Lind", 1}, {"Ben", 2}});
    samples[0].note = s("2026-10-01 Call with Anna.md");
    samples[0].language = s("sv");
    const std::vector<VoiceBench::Sample> written = VoiceBench::forSamplesFile(samples);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].person, s("P02"));
    EXPECT_EQ(written[1].person, s("P01"));
    EXPECT_FALSE(written[0].note.has_value());
    EXPECT_EQ(written[0].language, s("sv"));
    const QByteArray bytes = VoiceBench::encodeSamples(written);
    EXPECT_FALSE(bytes.contains("Anna")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("Ben")) << bytes.constData();

    EXPECT_EQ(VoiceBench::encodeNames(VoiceBench::pseudonyms(samples)),
              QByteArray("{\n  \"P01\" : \"Ben\",\n  \"P02\" : \"Anna Lind\"\n}"));
    EXPECT_EQ(VoiceBench::encodeNames({}), QByteArray("{}"));
    EXPECT_EQ(VoiceBench::pseudonymised({personSample(s("Zed"))}, {}).front().person, s("P??"));
}

TEST(VoiceBenchSamples, RawValues) {
    EXPECT_EQ(VoiceBench::rawValue(VoiceBench::Evidence::ownerConfirmed), s("owner-confirmed"));
    EXPECT_EQ(VoiceBench::rawValue(VoiceBench::Evidence::quoteGrounded), s("quote-grounded"));
    EXPECT_EQ(VoiceBench::evidenceFrom(s("model-named")), VoiceBench::Evidence::modelNamed);
    EXPECT_EQ(VoiceBench::evidenceFrom(s("owner-confirmed ")), std::nullopt);
    EXPECT_EQ(VoiceBench::rawValue(VoiceBench::Gate::tooShort), s("tooShort"));
    EXPECT_EQ(VoiceBench::rawValue(VoiceBench::Gate::notRemote), s("notRemote"));
    EXPECT_EQ(VoiceBench::rawValue(VoiceBench::Scorer::meanCentroid), s("mean-centroid"));
}

}  // namespace
