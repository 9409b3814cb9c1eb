#include "CallAnalyzer.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

using CallAnalyzer::AliasMap;

TEST(NameGrounding, PlaceholdersAndHedges) {
    const std::pair<const char*, bool> placeholders[] = {
        {" remote 2 ", true}, {"Speaker 3", true},    {"Unknown caller", true}, {"participant", true},
        {"remote", true},     {"Remotely", false},    {"Participants", false},  {"Speakerphone", true},
        {"", false},          {"Anna", false},
    };
    for (const auto& [label, expected] : placeholders) EXPECT_EQ(CallAnalyzer::isPlaceholder(s(label)), expected) << label;
    const std::pair<const char*, bool> hedges[] = {
        {"Anna?", true}, {"Maybe Anna", true}, {"Unlikely Joe", true}, {"Anna", false}};
    for (const auto& [name, expected] : hedges) EXPECT_EQ(CallAnalyzer::hedged(s(name)), expected) << name;
}

TEST(NameGrounding, TurnLines) {
    const auto turn = CallAnalyzer::turnLine("**Remote 1** [00:01:05]: hello there ");
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->speaker, "Remote 1");
    EXPECT_EQ(turn->text, "hello there");
    EXPECT_EQ(turn->seconds, 65);
    EXPECT_FALSE(CallAnalyzer::turnLine("**bold** rest")->seconds);
    EXPECT_FALSE(CallAnalyzer::turnLine("**Mic: no closing marks"));
    EXPECT_FALSE(CallAnalyzer::turnLine("plain **Mic** line"));
    EXPECT_FALSE(CallAnalyzer::turnLine("**Mic** [99999999999999999:00:00]: x")->seconds);
    EXPECT_EQ(CallAnalyzer::spokenText("intro\n**Mic** [00:00:01]: hi\n\n**Remote 1** [00:00:02]: yo"), "intro\nhi\n\nyo");
    EXPECT_EQ(CallAnalyzer::turnsBy("**Mic** [00:00:01]: hi\n**Remote 1** [00:00:02]: yo\n**Mic** [00:00:03]: ok", "Mic"),
              "yo");
}

TEST(NameGrounding, AliasesAndPeople) {
    const AliasMap aliases{{"jo", "Joanna"}};
    EXPECT_EQ(CallAnalyzer::spellings("Jo", aliases), (QStringList{"joanna", "jo"}));
    CallAnalysis answer;
    answer.speaker_names = {{"Remote 1", "Jo"}};
    answer.participants = {"Jo", "joanna", "Bob"};
    const CallAnalysis canonical = CallAnalyzer::canonicalized(answer, aliases);
    EXPECT_EQ(canonical.speaker_names.value("Remote 1"), "Joanna");
    EXPECT_EQ(canonical.participants, (QStringList{"Joanna", "Bob"}));
    EXPECT_EQ(CallAnalyzer::peopleNames("# Index\n## People\n- [[Anna Berg]] (3 calls)\n- ]]x[[ odd\n- [[Bob]]\n"
                                        "## Projects\n- [[Roof]]\n## People\n- [[Anna Berg]]"),
              (QStringList{"Anna Berg", "Bob", "Anna Berg"}));
    EXPECT_TRUE(CallAnalyzer::spokenContains("we are planning", "Ann", {}));
    EXPECT_TRUE(CallAnalyzer::isOwner(" anna  ", "Anna", ""));
    EXPECT_TRUE(CallAnalyzer::isOwner("Anna Berg", "Anna", "Anna  Berg"));
    EXPECT_FALSE(CallAnalyzer::isOwner("Anna", "", "Anna"));
}

TEST(NameGrounding, FirstBreathGuess) {
    struct Case {
        const char* name;
        const char* transcript;
        QStringList people;
        bool guess;
    };
    const Case cases[] = {
        {"once by Mic at 7 s", "**Mic** [00:00:07]: hi Zed\n**Remote 1** [00:00:12]: hello", {}, true},
        {"once by Mic at 10 s", "**Mic** [00:00:10]: hi Zed\n**Remote 1** [00:00:12]: hello", {}, false},
        {"twice", "**Mic** [00:00:07]: hi Zed\n**Remote 1** [00:00:12]: Zed here", {}, false},
        {"once by Remote 1 at 3 s", "**Remote 1** [00:00:03]: hi Zed", {}, false},
        {"a known person never is", "**Mic** [00:00:07]: hi Zed", {"Zed"}, false},
        {"by the owner's name at 2 s", "**Anna** [00:00:02]: hi Zed", {}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallAnalyzer::firstBreathMicGuess("Zed", s(c.transcript), "Anna", c.people, {}, ""), c.guess) << c.name;
    // A name and its alias at one place are one occurrence.
    EXPECT_TRUE(CallAnalyzer::firstBreathMicGuess("Jo", "**Mic** [00:00:02]: hi Joanna", "Anna", {}, {{"jo", "Joanna"}}, ""));
}

TEST(NameGrounding, Quotes) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"hi Zed!", "hi Zed! how are you", false},                // 7 characters
        {"hey  Zed\nyou", "well hey zed you there", true},         // flattened, 12 characters
        {"thanks Bob", "thanks zed, and bob", false},              // the name is not in the quote
        {"great, Zed.", "nobody said this", false},
    };
    for (const auto& [quote, others, expected] : cases)
        EXPECT_EQ(CallAnalyzer::quoteEstablishes("Zed", s(quote), s(others), {}), expected) << quote;
}

TEST(NameGrounding, GroundedAnswer) {
    const QString transcript =
        "**Mic** [00:00:02]: Hello?\n**Remote 1** [00:00:15]: Hi Anna, it's Zed, thanks for the planning.\n"
        "**Mic** [00:00:20]: Great to hear you, Zed. Is Maybe there?";
    CallAnalysis answer;
    answer.speaker_names = {{"Mic", "Anna"}, {"Remote 1", "Zed"}, {"Remote 2", "Speaker 2"}, {"Remote 3", "Maybe Zed"}};
    answer.participants = {"Anna", "Zed", "Quinn", "Ann"};

    struct Case {
        const char* name;
        std::optional<QMap<QString, QString>> quotes;
        QSet<QString> notNames;
        QMap<QString, QString> speakers;
        QStringList participants;
    };
    const Case cases[] = {
        {"no quotes: the name gate",
         std::nullopt,
         {},
         {{"Mic", "Anna"}, {"Remote 1", "Zed"}, {"Remote 2", "Speaker 2"}},
         {"Anna", "Zed", "Ann"}},
        {"not a name", std::nullopt, {"zed"}, {{"Mic", "Anna"}, {"Remote 2", "Speaker 2"}}, {"Anna", "Ann"}},
        {"quote from another speaker keeps the name",
         QMap<QString, QString>{{"Remote 1", "Great to hear you, Zed."}},
         {},
         {{"Mic", "Anna"}, {"Remote 1", "Zed"}, {"Remote 2", "Speaker 2"}},
         {"Anna", "Zed"}},
        {"own words never establish a name",
         QMap<QString, QString>{{"Remote 1", "Hi Anna, it's Zed"}},
         {},
         {{"Mic", "Anna"}, {"Remote 2", "Speaker 2"}},
         {"Anna"}},
        {"empty quotes keep the owner and placeholders", QMap<QString, QString>{}, {},
         {{"Mic", "Anna"}, {"Remote 2", "Speaker 2"}}, {"Anna"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallAnalysis input = answer;
        input.named_by_quote = c.quotes;
        const CallAnalysis result = CallAnalyzer::grounded(input, transcript, "Anna", {}, {}, c.notNames, "");
        EXPECT_EQ(result.speaker_names, c.speakers);
        EXPECT_EQ(result.participants, c.participants);
        EXPECT_EQ(result.named_by_quote, c.quotes);
    }
    // The owner stays without being spoken, unless marked as not a name.
    CallAnalysis owner;
    owner.participants = {"Anna"};
    EXPECT_EQ(CallAnalyzer::grounded(owner, "**Mic** [00:00:01]: hi", "Anna", {}, {}, {}, "").participants,
              QStringList{"Anna"});
    EXPECT_TRUE(CallAnalyzer::grounded(owner, "**Mic** [00:00:01]: hi", "Anna", {}, {}, {"anna"}, "").participants.isEmpty());
}

TEST(NameGrounding, SummaryAndParticipants) {
    const QString index = "## Notes\n- [[2025-01-02 Other]] we agreed to move the launch to the second week of May\n"
                          "- [[2025-01-03 Mine]] the roof repair starts next monday with three people on site";
    const std::pair<const char*, bool> summaries[] = {
        {"We agreed to move the launch.", false},  // 7 words
        {"Then we agreed to move the launch to the second week.", true},
        {"The roof repair starts next monday with three people on site.", false},  // only the note's own entry
    };
    for (const auto& [summary, imported] : summaries)
        EXPECT_EQ(CallAnalyzer::importedSummary(s(summary), index, "2025-01-03 Mine"), imported) << summary;

    EXPECT_EQ(CallAnalyzer::guidedPeople(QString("call anna tomorrow"), {"Ann", "Anna"}), QStringList{"Anna"});
    EXPECT_TRUE(CallAnalyzer::guidedPeople(std::nullopt, {"Anna"}).isEmpty());

    const auto merge = CallAnalyzer::mergedParticipants({"A"}, {"A", "B", "C"}, {"C"});
    EXPECT_EQ(merge.participants, (QStringList{"A", "B"}));
    EXPECT_EQ(merge.evicted, QStringList{"C"});

    CallAnalysis raw;
    raw.named_by_quote = QMap<QString, QString>{{"Remote 1", "Hi\nZed,\r\nhow"}, {"Mic", "I'm Anna"}};
    EXPECT_EQ(CallAnalyzer::namedByAudit(raw, {{"Mic", "Anna"}, {"Remote 1", "Zed"}, {"Remote 2", "Speaker 2"}}, "Anna", ""),
              (QMap<QString, QString>{{"Zed", "Hi Zed, how"}}));
    EXPECT_TRUE(CallAnalyzer::namedByAudit(CallAnalysis(), {{"Remote 1", "Zed"}}, "Anna", "").isEmpty());

    const QStringList people{"Anna", "Bob", "Cleo", "Dan"};
    EXPECT_EQ(CallAnalyzer::ungroundedPersonName("Anna, Bob, Cleo and Dan met.", people, "bob spoke", "anna", {"Cleo"}, {}),
              QString("Dan"));
    EXPECT_FALSE(CallAnalyzer::ungroundedPersonName("Danny met Bob.", people, "bob", "Anna", {}, {}));
}

}  // namespace
