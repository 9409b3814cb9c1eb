#include "PrintAt.h"
#include "TextLiterals.h"
#include "VoiceMemory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VoiceBench::Evidence;

std::vector<float> towards(double cosine) { return printAt(cosine); }

VoiceBench::Sample benchSample(const char* call, const char* person, Evidence evidence, double seconds,
                               std::vector<float> embedding = {1, 0}) {
    VoiceBench::Sample sample;
    sample.call = s(call);
    sample.person = s(person);
    sample.evidence = evidence;
    sample.label = s("Remote 1");
    sample.seconds = seconds;
    sample.embedding = std::move(embedding);
    return sample;
}

TEST(VoiceSimulation, TheReportHasEightLines) {
    VoiceMemory::Simulation r;
    r.queries = 120;
    r.gated = 20;
    r.known = 80;
    r.openSet = 20;
    r.proposals = 45;
    r.confident = 30;
    r.confidentCorrect = 29;
    r.top1Correct = 40;
    r.top3Hits = 43;
    r.falseProposals = 2;
    r.falseCosines = {0.6543f, 0.71f};
    r.openSetAbstained = 18;
    r.knownAbstained = 37;
    r.proposalsByPerson = {{s("ben"), 5}, {s("Anna"), 40}};
    EXPECT_EQ(VoiceMemory::simulationReport(r),
              s("VOICE-MEMORY SIMULATION (leave-one-call-out, production gate/match, gallery = other calls' owner-confirmed + "
                "manual voices >= 60 s)\n"
                "queries 120: gated (< 60 s) 20, eligible 100 = known 80 + open-set 20\n"
                "proposals made 45 (45.0% of eligible)\n"
                "confident tier: 30 proposals, precision 29/30 (96.7%)\n"
                "alternatives tier: truth in the top 3 for 43/45 proposals (95.6%), 43/80 of known queries (53.8%); top-1 right 40/45\n"
                "lists shown without the truth: 2 (top cosines 0.654, 0.710)\n"
                "open-set abstentions 18/20 (90.0%); known abstentions 37/80\n"
                "proposals by true person: Anna=40 ben=5"));
    EXPECT_EQ(VoiceMemory::simulationReport({}),
              s("VOICE-MEMORY SIMULATION (leave-one-call-out, production gate/match, gallery = other calls' owner-confirmed + "
                "manual voices >= 60 s)\n"
                "queries 0: gated (< 60 s) 0, eligible 0 = known 0 + open-set 0\n"
                "proposals made 0 (- of eligible)\n"
                "confident tier: 0 proposals, precision 0/0 (-)\n"
                "alternatives tier: truth in the top 3 for 0/0 proposals (-), 0/0 of known queries (-); top-1 right 0/0\n"
                "lists shown without the truth: 0\n"
                "open-set abstentions 0/0 (-); known abstentions 0/0\n"
                "proposals by true person: "));
}

TEST(VoiceSimulation, BackfillTakesOnlyEnrollableVoicesOverTheGate) {
    const std::vector<VoiceBench::Sample> samples = {
        benchSample("c1", "Anna", Evidence::ownerConfirmed, 60),
        benchSample("c2", "Ben", Evidence::manual, 90),
        benchSample("c3", "Carla", Evidence::quoteGrounded, 90),
        benchSample("c4", "Dan", Evidence::modelNamed, 90),
        benchSample("c5", "Eve", Evidence::ownerConfirmed, 59),
        benchSample("c6", "Fred", Evidence::ownerConfirmed, 90),
        benchSample("c6", "Gus", Evidence::manual, 90),  // same call and label: the later one stays
    };
    const VoiceGallery g = VoiceMemory::backfillGallery(samples, s("2024-05-03T12:58:40Z"));
    ASSERT_EQ(g.people.size(), 3u);
    EXPECT_EQ(g.people[0].name, s("Anna"));
    EXPECT_EQ(g.people[0].samples[0].via, VoiceGallery::Via::backfillConfirmed);
    EXPECT_EQ(g.people[0].samples[0].channel, s("sys"));
    EXPECT_EQ(g.people[0].samples[0].added, s("2024-05-03T12:58:40Z"));
    EXPECT_EQ(g.people[1].name, s("Ben"));
    EXPECT_EQ(g.people[1].samples[0].via, VoiceGallery::Via::backfillManual);
    EXPECT_EQ(g.people[2].name, s("Gus"));
}

TEST(VoiceSimulation, LeaveOneCallOutCounts) {
    const std::vector<VoiceBench::Sample> samples = {
        benchSample("c1", "Anna", Evidence::ownerConfirmed, 90, {1, 0}),
        benchSample("c2", "Anna", Evidence::ownerConfirmed, 90, towards(0.9)),
        benchSample("c3", "Ben", Evidence::ownerConfirmed, 90, towards(0.8)),  // close to c2: beats Anna for it
        benchSample("c4", "Zed", Evidence::modelNamed, 90, {0, -1}),           // never in a gallery
        benchSample("c5", "Cleo", Evidence::ownerConfirmed, 59, {1, 0}),        // gated
        benchSample("c6", "Dora", Evidence::ownerConfirmed, 90, {-1, 0}),       // alone: open set, abstains
    };
    const VoiceMemory::Simulation sim = VoiceMemory::simulate(samples);
    EXPECT_EQ(sim.queries, 6);
    EXPECT_EQ(sim.gated, 1);
    EXPECT_EQ(sim.known, 2);      // Anna twice
    EXPECT_EQ(sim.openSet, 3);    // Ben (his only call left out), Zed, Dora
    EXPECT_EQ(sim.proposals, 3);  // both Annas, and Ben as Anna
    EXPECT_EQ(sim.top1Correct, 1);  // c2's list starts with Ben
    EXPECT_EQ(sim.top3Hits, 2);
    EXPECT_EQ(sim.falseProposals, 1);
    ASSERT_EQ(sim.falseCosines.size(), 1u);
    EXPECT_NEAR(sim.falseCosines[0], 0.98, 0.01);
    EXPECT_EQ(sim.openSetAbstained, 2);
    EXPECT_EQ(sim.knownAbstained, 0);
    EXPECT_EQ(sim.confident, 1);  // Ben's query meets Anna's two samples
    EXPECT_EQ(sim.confidentCorrect, 0);
    EXPECT_EQ(sim.proposalsByPerson, (QMap<QString, int>{{s("Anna"), 2}, {s("Ben"), 1}}));
}

}  // namespace
