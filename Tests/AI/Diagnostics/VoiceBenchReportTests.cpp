#include "CallPipeline.h"
#include "TextLiterals.h"
#include "VoiceBench.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <limits>

namespace {

const QString voiceBenchFixtures = QStringLiteral(QUILLORY_AI_TEST_FIXTURES "/voice-bench/");

QByteArray fixtureBytes(const QString& name) {
    QFile file(voiceBenchFixtures + name);
    if (!file.open(QIODevice::ReadOnly)) return "missing fixture " + name.toUtf8();
    return file.readAll();
}

VoiceBench::Sample benchVoice(const QString& call, const QString& person, const QString& app = s("Call Zoom"),
                              std::vector<float> embedding = {1, 0}) {
    VoiceBench::Sample sample;
    sample.call = call;
    sample.person = person;
    sample.app = app;
    sample.label = s("Remote 1");
    sample.seconds = 30;
    sample.purity = 1;
    sample.embedding = std::move(embedding);
    return sample;
}

QStringList linesStarting(const QString& report, const QString& start) {
    QStringList found;
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (line.startsWith(start)) found << line;
    }
    return found;
}

TEST(VoiceBenchReport, GoldenReports) {
    const QString samples = voiceBenchFixtures + s("samples.json");
    VoiceBench::RunNotes notes;
    notes.mergeDistance = CallPipeline::systemMergeDistance;
    const struct {
        const char* fixture;
        QString report;
    } cases[] = {
        {"report-empty.txt", VoiceBench::report({}, notes)},
        {"report-plain.txt", CallPipeline::voiceBenchReport(samples, std::nullopt, 0, 0, false)},
        {"report-filtered.txt", CallPipeline::voiceBenchReport(samples, VoiceBench::parseEvidence(s("manual,owner-confirmed")),
                                                               0.8, 20, false)},
        {"report-simulated.txt", CallPipeline::voiceBenchReport(samples, std::nullopt, 0.8, 0, true)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.report.toUtf8(), fixtureBytes(s(c.fixture))) << c.fixture;
}

TEST(VoiceBenchReport, TheCheckedInSamplesFileReadsBackToTheSameBytes) {
    const QByteArray bytes = fixtureBytes(s("samples.json"));
    const std::vector<VoiceBench::Sample> samples = VoiceBench::decodeSamples(bytes);
    ASSERT_EQ(samples.size(), 30u);
    EXPECT_EQ(VoiceBench::encodeSamples(samples), bytes);
}

TEST(VoiceBenchReport, UnreadableSamplesGiveOneLine) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dir = folder.path();
    auto put = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QString paths[] = {
        dir + s("/missing.json"),
        dir,  // a folder
        put("broken.json", "[{"),
        put("no-purity.json",
            R"([{"app":"?","call":"c","embedding":[1],"evidence":"manual","label":"L","person":"P01","seconds":20}])"),
        put("names.json", R"({"P01":"Anna"})"),
    };
    for (const QString& path : paths) {
        for (bool simulate : {false, true}) {
            EXPECT_EQ(CallPipeline::voiceBenchReport(path, std::nullopt, 0, 0, simulate),
                      s("VOICE-BENCH: cannot read samples from ") + path);
        }
    }
}

TEST(VoiceBenchReport, HeaderNumbersAndEvidence) {
    const QString samples = voiceBenchFixtures + s("samples.json");
    const struct {
        std::optional<VoiceBench::EvidenceSet> evidence;
        double minPurity;
        double minSeconds;
        const char* header;
    } cases[] = {
        {std::nullopt, 0, 0, "re-report of samples.json, evidence=all, min purity 0.0, min seconds 0, 30 of 30 samples"},
        {VoiceBench::EvidenceSet{VoiceBench::Evidence::quoteGrounded}, 0.8, 20.5,
         "re-report of samples.json, evidence=quote-grounded, min purity 0.8, min seconds 20, 8 of 30 samples"},
        {std::nullopt, 15, 1e9, "re-report of samples.json, evidence=all, min purity 15.0, min seconds 1000000000, 0 of 30 samples"},
    };
    for (const auto& c : cases) {
        const QString report = CallPipeline::voiceBenchReport(samples, c.evidence, c.minPurity, c.minSeconds, false);
        EXPECT_EQ(report.section(QLatin1Char('\n'), 0, 0), s(c.header));
    }
}

TEST(VoiceBenchReport, EvidenceOperand) {
    using VoiceBench::Evidence;
    const struct {
        const char* text;
        std::optional<VoiceBench::EvidenceSet> expected;
    } cases[] = {
        {"owner-confirmed,manual", VoiceBench::EvidenceSet{Evidence::ownerConfirmed, Evidence::manual}},
        {" manual ,\tmodel-named,,", VoiceBench::EvidenceSet{Evidence::manual, Evidence::modelNamed}},
        {"quote-grounded,quote-grounded", VoiceBench::EvidenceSet{Evidence::quoteGrounded}},
        {"manual,Owner-confirmed", std::nullopt},
        {"everything", std::nullopt},
        {"", std::nullopt},
        {" , ,", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VoiceBench::parseEvidence(s(c.text)), c.expected) << c.text;
}

TEST(VoiceBenchReport, FilterKeepsOrderAndBounds) {
    std::vector<VoiceBench::Sample> samples;
    const struct {
        VoiceBench::Evidence evidence;
        double purity;
        double seconds;
    } rows[] = {{VoiceBench::Evidence::manual, 0.8, 20.5},
                {VoiceBench::Evidence::manual, 0.79, 60},
                {VoiceBench::Evidence::modelNamed, 1, 60},
                {VoiceBench::Evidence::ownerConfirmed, 0.9, 20.4},
                {VoiceBench::Evidence::ownerConfirmed, 1, 100}};
    for (const auto& row : rows) {
        VoiceBench::Sample sample = benchVoice(s("c"), s("P01"));
        sample.evidence = row.evidence;
        sample.purity = row.purity;
        sample.seconds = row.seconds;
        samples.push_back(sample);
    }
    auto kept = [&](const std::optional<VoiceBench::EvidenceSet>& evidence, double purity, double seconds) {
        std::vector<double> secondsKept;
        for (const VoiceBench::Sample& sample : VoiceBench::filter(samples, evidence, purity, seconds))
            secondsKept.push_back(sample.seconds);
        return secondsKept;
    };
    EXPECT_EQ(kept(std::nullopt, 0, 0), (std::vector<double>{20.5, 60, 60, 20.4, 100}));
    EXPECT_EQ(kept(VoiceBench::parseEvidence(s("owner-confirmed,manual")), 0.8, 20.5), (std::vector<double>{20.5, 100}));
    EXPECT_EQ(kept(std::nullopt, 0.8, 61), (std::vector<double>{100}));
}

TEST(VoiceBenchReport, PeopleAppearOnlyAsPseudonyms) {
    std::vector<VoiceBench::Sample> samples;
    for (int i = 0; i < 5; ++i) samples.push_back(benchVoice(s("call %1").arg(i), s("Anna Lind")));
    for (int i = 0; i < 3; ++i) samples.push_back(benchVoice(s("call %1").arg(i), s("Ben"), s("Call Teams"), {0, 1}));
    samples.push_back(benchVoice(s("call 9"), s("Cleo"), s("Call Teams"), {1, 1}));
    const QString report = VoiceBench::report(samples, {});
    EXPECT_FALSE(report.contains(s("Anna"))) << report.toStdString();
    EXPECT_FALSE(report.contains(s("Ben"))) << report.toStdString();
    EXPECT_FALSE(report.contains(s("Cleo"))) << report.toStdString();
    EXPECT_EQ(linesStarting(report, s("  P0")),
              (QStringList{s("  P01: 5/5  owner-confirmed=5  Call Zoom=5  lang="),
                           s("  P02: 3/3  owner-confirmed=3  Call Teams=3  lang="),
                           s("  P03: 1/1  owner-confirmed=1  Call Teams=1  lang="), s("  P01: n=10 p50 1.000 min 1.000"),
                           s("  P02: n=3 p50 1.000 min 1.000")}));
    EXPECT_TRUE(linesStarting(report, s("queries ")).value(0).startsWith(s("queries 9: 8 with the person in the gallery, 1 open-set")));
    // Five outcomes of one app make a line of its own; four do not.
    EXPECT_EQ(linesStarting(report, s("  per app Call Zoom")).size(), 2);
    EXPECT_EQ(linesStarting(report, s("  per app Call Teams")).size(), 0);
}

TEST(VoiceBenchReport, PseudonymsSortAsPlainText) {
    const std::vector<VoiceBench::Sample> samples = {benchVoice(s("a"), s("P11")), benchVoice(s("b"), s("P11")),
                                                     benchVoice(s("a"), s("P100"), s("?"), {0, 1}),
                                                     benchVoice(s("b"), s("P100"), s("?"), {0, 1})};
    const QString report = VoiceBench::report(samples, {});
    EXPECT_EQ(linesStarting(report, s("  P1")),
              (QStringList{s("  P100: 2/2  owner-confirmed=2  ?=2  lang="), s("  P11: 2/2  owner-confirmed=2  Call Zoom=2  lang="),
                           s("  P100: n=1 p50 1.000 min 1.000"), s("  P11: n=1 p50 1.000 min 1.000")}));
}

TEST(VoiceBenchReport, TheCurveReachesOneLessThanTheMostCalls) {
    auto curveLine = [](int calls) {
        std::vector<VoiceBench::Sample> samples;
        for (int i = 0; i < calls; ++i) samples.push_back(benchVoice(s("call %1").arg(i), s("P01")));
        samples.push_back(benchVoice(s("call 0"), s("P02"), s("?"), {0, 1}));
        return linesStarting(VoiceBench::report(samples, {}), s("  samples-per-person curve (max-cosine")).value(0);
    };
    const struct {
        int calls;
        const char* points;
    } cases[] = {
        {9, "k=1 100.0% (n=180)  k=2 100.0% (n=180)  k=3 100.0% (n=180)  k=4 100.0% (n=180)  k=5 100.0% (n=180)  "
            "k=6 100.0% (n=180)  -> stabilizes at k=1"},
        {3, "k=1 100.0% (n=60)  k=2 100.0% (n=60)  -> stabilizes at k=1"},
        {1, "k=1   0.0% (n=0)  -> stabilizes at k=?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curveLine(c.calls),
                  s("  samples-per-person curve (max-cosine, closed-set, 20 seeded draws): ") + s(c.points))
            << c.calls;
    }
}

TEST(VoiceBenchReport, OddEmbeddingsStillGiveAReport) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<VoiceBench::Sample> samples = {
        benchVoice(s("a"), s("P01"), s("?"), {}),          benchVoice(s("b"), s("P01"), s("?"), {1, 0, 0}),
        benchVoice(s("c"), s("P01"), s("?"), {1, 0}),      benchVoice(s("a"), s("P02"), s("?"), {0, 0}),
        benchVoice(s("b"), s("P02"), s("?"), {nan, 1}),    benchVoice(s("c"), s("P02"), s("?"), {0, 1}),
        benchVoice(s("d"), s("P03"), s("?"), {0.5f, 0.5f}),
    };
    const QString report = VoiceBench::report(samples, {});
    EXPECT_TRUE(report.startsWith(s("VOICE-BENCH\n"))) << report.toStdString();
    EXPECT_TRUE(report.contains(s("  ours: cross-call same p50 "))) << report.toStdString();
    EXPECT_EQ(VoiceBench::report(samples, {}), report);
}

TEST(VoiceBenchReport, DistributionLines) {
    EXPECT_EQ(VoiceBench::distributionLine(s("a label longer than twenty-eight characters"), {0.8f, 0.2f, 0.6f, 0.4f}),
              s("a label longer than twenty-e n=    4  min 0.200  p5 0.230  p25 0.350  p50 0.500  p75 0.650  p95 0.770  "
                "max 0.800"));
    EXPECT_EQ(VoiceBench::distributionLine(s("short"), {}),
              s("short                        n=    0  min   -    p5   -    p25   -    p50   -    p75   -    p95   -    max   -  "));
}

}  // namespace
