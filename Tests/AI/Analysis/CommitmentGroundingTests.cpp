#include "CallCommitments.h"
#include "NoteSections.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

using CallCommitments::DropReason;

const char* const kPromiseCall =
    "**Mic** [00:00:04]: Hi Zed, good to hear you.\n"
    "**Remote 1** [00:00:20]: I'll send the signed contract by Friday, promise.\n"
    "**Mic** [00:01:00]: Great. I will book the venue for March.\n"
    "**Remote 2** [00:02:00]: And I'll send the signed contract by Friday too\n"
    "**Remote 1** [00:03:00]: Also, I can call the bank tomorrow. Is that ok?\n"
    "**Remote 1** [00:03:30]: the end";

TEST(CommitmentGrounding, Ground) {
    const QMap<QString, QString> names{{"Mic", "Anna"}, {"Remote 1", "Zed"}, {"Remote 2", "Yuri"}};
    struct Case {
        const char* name;
        Commitment commitment;
        std::optional<DropReason> reason;  // absent: kept
        QString speaker = {};
        std::optional<QString> stamp = {};
    };
    const Case cases[] = {
        {"verbatim apart from case and punctuation", {"Zed", "Send the contract", "\"I'LL send the signed contract\""},
         std::nullopt, "Remote 1", "00:00:20"},
        {"two words", {"Zed", "Send it", "signed contract"}, DropReason::tooShort},
        {"a word left out", {"Zed", "Send it", "send the contract by Friday"}, DropReason::notVerbatim},
        {"across two turns", {"Zed", "Book", "the end"}, DropReason::tooShort},
        {"runs into the next turn", {"Mic", "Book", "for March And I'll"}, DropReason::notVerbatim},
        {"owner's words given to a remote", {"Remote 1", "Book the venue", "I will book the venue"},
         DropReason::wrongSpeaker},
        {"owner by first name", {"anna", "Book the venue", "I will book the venue"}, std::nullopt, "Mic", "00:01:00"},
        {"owner as mic in lower case", {"mic", "book the VENUE", "book the venue for March"}, DropReason::duplicate},
        {"own label in any case", {"remote 2", "Send the contract", "I'll send the signed contract"}, std::nullopt,
         "Remote 2", "00:02:00"},
        {"unknown speaker", {"Quinn", "Call the bank", "I can call the bank"}, DropReason::unknownSpeaker},
        {"names an unspoken person", {"Zed", "Call the bank with Bob", "I can call the bank"}, DropReason::ungroundedName},
        {"empty promise", {"Zed", " * ", "I can call the bank"}, DropReason::empty},
        {"kept by name", {"Zed", u(u"• “Call the bank”"), "I can call the bank tomorrow"}, std::nullopt, "Remote 1",
         "00:03:00"},
        {"same promise text again", {"Zed", "call the bank", "call the bank tomorrow"}, DropReason::duplicate},
    };
    std::vector<Commitment> list;
    for (const Case& c : cases) list.push_back(c.commitment);
    const auto report = CallCommitments::ground(list, s(kPromiseCall), names, "Anna", {"Bob", "Zed"}, {}, {}, "");
    EXPECT_EQ(report.proposed, int(list.size()));

    std::vector<CallCommitments::Kept> expectedKept;
    std::vector<std::pair<Commitment, DropReason>> expectedDropped;
    for (const Case& c : cases) {
        if (c.reason) {
            expectedDropped.emplace_back(c.commitment, *c.reason);
        } else {
            expectedKept.push_back({c.speaker, CallCommitments::cleaned(c.commitment.what), c.stamp});
        }
    }
    // Conversation order: 00:00:20, 00:01:00, 00:02:00, 00:03:00.
    EXPECT_EQ(report.kept, expectedKept);
    ASSERT_EQ(report.dropped.size(), expectedDropped.size());
    for (size_t i = 0; i < expectedDropped.size(); ++i)
        EXPECT_EQ(report.dropped[i].second, expectedDropped[i].second) << expectedDropped[i].first.what.toStdString();
    EXPECT_EQ(report.kept[3].what, "Call the bank");
    EXPECT_EQ(report.reasonCounts(), (QMap<QString, int>{{"too-short", 2}, {"not-verbatim", 2}, {"wrong-speaker", 1},
                                                         {"duplicate", 2}, {"unknown-speaker", 1},
                                                         {"ungrounded-name", 1}, {"empty", 1}}));
}

TEST(CommitmentGrounding, OrderAndAmbiguity) {
    const QString call = "**Mic** [00:00:01]: I will write the report today\n"
                         "**Remote 1** [00:00:02]: I will fix the printer soon\n"
                         "**Remote 2** [00:00:03]: hello";
    const std::vector<Commitment> list{{"Remote 1", "Fix printer", "I will fix the printer"},
                                       {"Mic", "Write report", "write the report today"},
                                       {"Remote 1", "Printer fix soon", "fix the printer soon"}};
    const auto report = CallCommitments::ground(list, call, {}, "Anna", {}, {}, {}, "");
    ASSERT_EQ(report.kept.size(), 3u);
    EXPECT_EQ(report.kept[0].what, "Write report");
    EXPECT_EQ(report.kept[1].what, "Fix printer");
    EXPECT_EQ(report.kept[2].what, "Printer fix soon");
    // Two labels with one name: the name does not tell whose turn it is.
    const auto ambiguous = CallCommitments::ground({{"Zed", "Fix printer", "I will fix the printer"}}, call,
                                                   {{"Remote 1", "Zed"}, {"Remote 2", "Zed"}}, "Anna", {}, {}, {}, "");
    ASSERT_EQ(ambiguous.dropped.size(), 1u);
    EXPECT_EQ(ambiguous.dropped[0].second, DropReason::unknownSpeaker);
}

TEST(CommitmentGrounding, TextForms) {
    EXPECT_EQ(CallCommitments::normalized(u(u"  It’s DONE—finally!\n ok ")), "it s done finally ok");
    EXPECT_EQ(CallCommitments::cleaned(u(u"- • „Send the “draft” now”  ")), u(u"Send the “draft” now"));
    const auto turns = CallCommitments::turns("**Zed:** [00:00:09]: hi\n** ** x\n**Mic**: plain\ncontinued\n****skip");
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[0], (CallCommitments::Turn{"Zed", "00:00:09", " hi"}));
    EXPECT_EQ(turns[1].id, " ");
    EXPECT_EQ(turns[2], (CallCommitments::Turn{"Mic", std::nullopt, " plain"}));
    for (DropReason reason : CallCommitments::allDropReasons())
        EXPECT_EQ(CallCommitments::dropReason(CallCommitments::rawValue(reason)), reason);
    EXPECT_FALSE(CallCommitments::dropReason("Duplicate"));
}

TEST(CommitmentGrounding, Section) {
    EXPECT_EQ(CallCommitments::section({}, {}, "Anna"), "");
    EXPECT_EQ(CallCommitments::section({{"Mic", "Book the venue", "00:01:00"}, {"Remote 3", "Call back", std::nullopt}},
                                       {{"Mic", "Somebody"}, {"Remote 1", "Zed"}}, "Anna"),
              "## Commitments\n\n- **Anna**: Book the venue [00:01:00]\n- **Remote 3**: Call back");
    EXPECT_EQ(NoteSections::droppingEmptyCommitments("# T\n\n## Commitments\n\n\n## Conversation\n\nx"),
              "# T\n\n## Conversation\n\nx");
}

}  // namespace
