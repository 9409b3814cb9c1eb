#include "TextLiterals.h"
#include "VoiceBench.h"

#include <gtest/gtest.h>

namespace {

using VoiceBench::TimedTurn;

TEST(VoiceBenchTurns, ReadsTimedTurnsAfterTheConversationHeading) {
    const struct {
        const char* name;
        const char* note;
        std::vector<TimedTurn> turns;
    } cases[] = {
        {"no heading", "# Call\n**Remote 1** [00:00:01]: hi\n", {}},
        {"stamp with and without a space",
         "# T\n## Conversation\n\n**Remote 1** [0:01:05]: Hello\n\n**Anna Lind** [12:00:00]:No space\n",
         {{"Remote 1", 65, 43200, "Hello"}, {"Anna Lind", 43200, 43230, "No space"}}},
        {"minutes and seconds may pass 59", "## Conversation\n**Mic** [0:75:99]: x", {{"Mic", 4599, 4629, "x"}}},
        {"continuations: one-digit minutes, no colon, blank-only line, later sections",
         "## Conversation\n**Mic** [00:00:10]: one\n**Remote 1** [00:1:00]: not a turn\n  \t two \t\n"
         "**Mic** [00:00:20] no colon\n   \n## Notes\n",
         {{"Mic", 10, 40, "one **Remote 1** [00:1:00]: not a turn two **Mic** [00:00:20] no colon  ## Notes"}}},
        {"lines before the first turn are ignored; an empty text is a turn",
         "## Conversation\nintro\n**Mic** [00:00:02]:\n", {{"Mic", 2, 32, ""}}},
        {"the shortest speaker that lets the rest match",
         "## Conversation\n**A** b** [00:00:03]: x", {{"A** b", 3, 33, "x"}}},
        {"an hour count past 64 bits continues the turn",
         "## Conversation\n**Mic** [00:00:01]: a\n**Mic** [99999999999999999999:00:00]: b",
         {{"Mic", 1, 31, "a **Mic** [99999999999999999999:00:00]: b"}}},
        {"the next stamp may be earlier", "## Conversation\n**A** [00:01:00]: x\n**B** [00:00:30]: y",
         {{"A", 60, 30, "x"}, {"B", 30, 60, "y"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(VoiceBench::turns(s(c.note)), c.turns) << c.name;
}

TEST(VoiceBenchTurns, TheLastTurnEndsWithinTheAudio) {
    const QString note = s("## Conversation\n**A** [00:00:00]: a\n**B** [00:00:40]: b\n**A** [00:01:40]: c\n");
    const struct {
        std::optional<double> audio;
        double lastEnd;
    } cases[] = {{std::nullopt, 130}, {110, 110}, {250, 130}, {90, 100}};
    for (const auto& c : cases) {
        const auto turns = VoiceBench::turns(note, c.audio);
        ASSERT_EQ(turns.size(), 3u);
        EXPECT_EQ(turns[0].end, 40);
        EXPECT_EQ(turns[1].end, 100);
        EXPECT_EQ(turns[2].end, c.lastEnd) << (c.audio ? *c.audio : -1);
    }
}

TEST(VoiceBenchVote, TheSpeakerWithMostOverlapWins) {
    const std::vector<TimedTurn> ab{{"B", 15, 40, ""}, {"A", 0, 15, ""}};
    const std::vector<TimedTurn> remote{{"Remote 1", 0, 10, ""}, {"Remote 2", 10, 30, ""}, {"Remote 1", 30, 40, ""}};
    const struct {
        const char* name;
        std::vector<VoiceBench::Span> spans;
        std::vector<TimedTurn> turns;
        VoiceBench::Vote vote;
    } cases[] = {
        {"a tie goes to the name that sorts first", {{0, 10}, {20, 30}}, ab, {s("A"), 0.5}},
        {"touching an edge is no overlap", {{15, 15}, {40, 50}}, ab, {}},
        {"no spans", {}, ab, {}},
        {"no turns", {{0, 10}}, {}, {}},
        {"turns of one speaker add up", {{5, 35}}, remote, {s("Remote 2"), 20.0 / 30}},
        {"shared time counts once per span", {{0, 10}, {0, 10}, {10, 15}}, remote, {s("Remote 1"), 20.0 / 25}},
        {"a reversed span gives nothing", {{10, 0}}, remote, {}},
    };
    for (const auto& c : cases) {
        const auto v = VoiceBench::vote(c.spans, c.turns);
        EXPECT_EQ(v.speaker, c.vote.speaker) << c.name;
        EXPECT_DOUBLE_EQ(v.share, c.vote.share) << c.name;
    }
}

TEST(VoiceBenchNames, OnlyRealRemotePeopleAreRemote) {
    const VoiceBench::Owner owner{s("Jan"), s("Jan Kowalski")};
    const struct {
        const char* name;
        bool remote;
    } cases[] = {
        {"Remote 2", false}, {"Speaker 10", false}, {"Remote", true},        {"Remote 2a", true},
        {"Mic", false},      {"mic", true},         {"Other", false},        {"Unknown", false},
        {"Owner", false},    {"Jan", false},        {"Jan Kowalski", false}, {"Jan ", true},
        {"Anna Lind", true}, {"Remote 2\n", true},  {"remote 3", true},
    };
    for (const auto& c : cases) EXPECT_EQ(VoiceBench::isRemoteName(s(c.name), owner), c.remote) << c.name;
}

TEST(VoiceBenchNames, CanonicalNamesComeFromTheLowerCasedAlias) {
    const QHash<QString, QString> aliases{{s("ana lind"), s("Anna Lind")}};
    EXPECT_EQ(VoiceBench::canonical(s("Ana Lind"), aliases), s("Anna Lind"));
    EXPECT_EQ(VoiceBench::canonical(s("Ben"), aliases), s("Ben"));
}

}  // namespace
