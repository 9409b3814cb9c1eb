#include "GeneratedCall.h"

#include <gtest/gtest.h>

namespace {

// Owner, remote, remote, owner: each remote line that answers the owner
// starts a share of the way into the owner's line; the next line waits for
// both to end and the gap.
TEST(GeneratedCall, OverlappedTurnsStartEachAnswerInsideTheOwnersLine) {
    AudioFixtures::CallRecipe turns;
    turns.lead = 1.0;
    turns.gap = 0.5;
    turns.lines = {{true, QStringLiteral("a")}, {false, QStringLiteral("b")}, {false, QStringLiteral("c")},
                   {true, QStringLiteral("d")}, {false, QStringLiteral("e")}};
    AudioFixtures::GeneratedCall spoken;
    const double lengths[] = {4, 2, 3, 1, 6};
    double at = turns.lead;
    for (size_t i = 0; i < 5; ++i) {
        spoken.lines.push_back({turns.lines[i].owner, turns.lines[i].text, at, at + lengths[i], {}, {}, {}});
        at += lengths[i] + turns.gap;
    }
    const struct {
        double share;
        double starts[5];
    } cases[] = {
        // a 1-5; b from 1 + 0.25 * 4 = 2 to 4; c after both (5) and the gap; d after c; e inside d.
        {0.25, {1, 2, 5.5, 9, 9.25}},
        {1.0, {1, 5, 7.5, 11, 12}},  // each answer as the owner's line ends
    };
    for (const auto& c : cases) {
        const AudioFixtures::CallRecipe recipe = AudioFixtures::overlappedTurns(turns, spoken, c.share);
        ASSERT_EQ(recipe.lines.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            ASSERT_TRUE(recipe.lines[i].at) << c.share << " " << i;
            EXPECT_DOUBLE_EQ(*recipe.lines[i].at, c.starts[i]) << c.share << " " << i;
            EXPECT_EQ(recipe.lines[i].text, turns.lines[i].text);
        }
    }
}

// Remote, owner, remote, owner: each owner's line that follows a remote
// line starts the next of the shares of the way into it; the call ends a
// second and a half after its last line.
TEST(GeneratedCall, OwnerOverRemoteStartsEachOwnersLineInsideTheRemoteOne) {
    AudioFixtures::CallRecipe turns;
    turns.lead = 0.5;
    turns.gap = 0.5;
    turns.lines = {{false, QStringLiteral("a")}, {true, QStringLiteral("b")}, {false, QStringLiteral("c")},
                   {true, QStringLiteral("d")}};
    AudioFixtures::GeneratedCall spoken;
    const double lengths[] = {8, 2, 4, 6};
    double at = turns.lead;
    for (size_t i = 0; i < 4; ++i) {
        spoken.lines.push_back({turns.lines[i].owner, turns.lines[i].text, at, at + lengths[i], {}, {}, {}});
        at += lengths[i] + turns.gap;
    }
    // a 0.5-8.5; b from 0.5 + 0.25 * 8 = 2.5 (inside a); c after a and the
    // gap, 9; d from 9 + 0.5 * 4 = 11 to 17, past c's end.
    const AudioFixtures::CallRecipe recipe = AudioFixtures::ownerOverRemote(turns, spoken, {0.25, 0.5});
    ASSERT_EQ(recipe.lines.size(), 4u);
    const double starts[] = {0.5, 2.5, 9, 11};
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(recipe.lines[i].at) << i;
        EXPECT_DOUBLE_EQ(*recipe.lines[i].at, starts[i]) << i;
    }
    EXPECT_DOUBLE_EQ(recipe.seconds, 18.5);
}

}  // namespace
