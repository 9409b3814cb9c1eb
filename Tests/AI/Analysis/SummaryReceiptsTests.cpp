#include "SummaryReceipts.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

namespace {

const char* const kReceiptCall =
    "**Mic** [00:00:05]: Good morning, are you there?\n"
    "**Remote 1** [00:01:10]: Yes. The roofers arrive on Tuesday\n"
    "with scaffolding and new tiles.\n"
    "**Mic** [00:02:00]: Great, I will transfer the deposit tonight.\n"
    "**Remote 1** [00:03:30]: Budget approval needs signatures\n"
    "**Mic** [00:03:40]: from accounting before Friday.\n"
    "**Remote 1** [later]: Zażółć gęślą jaźń, powiedziała Łucja.";

TEST(SummaryReceipts, Sentences) {
    const std::pair<const char*, QStringList> cases[] = {
        {"See e.g. The list. Ask Dr. Brown. Done", {"See e.g. The list.", "Ask Dr. Brown.", "Done"}},
        {"It works? Yes! Fine", {"It works?", "Yes!", "Fine"}},
        {"Version 2.5 shipped. then more. Next one", {"Version 2.5 shipped. then more.", "Next one"}},
        {"He said \"go.\" Then left.", {"He said \"go.\"", "Then left."}},
        {"Trzeba np. Kasi dać znać. Dobrze", {"Trzeba np. Kasi dać znać.", "Dobrze"}},
        {"Lista:\n- one.\n- two. End (maybe). (Aside) ok", {"Lista:\n- one.\n- two.", "End (maybe).", "(Aside) ok"}},
        {"  ", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(SummaryReceipts::sentences(s(text)), expected) << text;
}

TEST(SummaryReceipts, TurnsAndWords) {
    const auto turns = SummaryReceipts::turns(s(kReceiptCall));
    ASSERT_EQ(turns.size(), 6u);
    EXPECT_EQ(turns[1], (SummaryReceipts::Turn{"00:01:10", "Yes. The roofers arrive on Tuesday with scaffolding and new tiles."}));
    EXPECT_EQ(turns[5].stamp, "later");
    EXPECT_EQ(SummaryReceipts::words(u(u"Zażółć GĘŚLĄ, jaźń!")), (QStringList{"zazolc", "gesla", "jazn"}));
    EXPECT_EQ(SummaryReceipts::contentStems("The roofers arrive, and we discussed it"),
              (QSet<QString>{"roofe", "arriv"}));
    EXPECT_EQ(SummaryReceipts::withoutTurnLabel("**Mic** [02:00]: I will transfer"), " I will transfer");
}

TEST(SummaryReceipts, Receipts) {
    using SummaryReceipts::Source;
    struct Case {
        const char* name;
        const char* sentence;
        std::optional<QString> evidence;
        std::optional<QString> stamp;
        std::optional<Source> source;
    };
    const Case cases[] = {
        {"quote apart from case, punctuation and label", "Roofers come Tuesday.",
         QString("**Remote 1** [00:01:10]: the ROOFERS arrive, on tuesday"), "00:01:10", Source::quote},
        {"quote with folded diacritics", "Someone spoke Polish.", QString("zazolc gesla jazn"), "later", Source::quote},
        {"quote across two turns starts at the first", "Signatures are needed.",
         QString("needs signatures from accounting"), "00:03:30", Source::quote},
        {"two-word quote falls back to overlap", "The deposit transfer happens tonight.", QString("deposit tonight"),
         "00:02:00", Source::overlap},
        {"only stopwords and short words", "They did it and we are ok.", std::nullopt, std::nullopt, std::nullopt},
        {"spread over a pair gets the earlier turn", "Budget approval by accounting on Friday.", std::nullopt,
         "00:03:30", Source::overlap},
        {"invented quote, no overlap", "A holiday is planned.", QString("we will go to the seaside"), std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = SummaryReceipts::receipts(s(c.sentence), std::vector<std::optional<QString>>{c.evidence},
                                                    s(kReceiptCall));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].stamp, c.stamp);
        EXPECT_EQ(list[0].source, c.source);
    }
}

// With one turn every stem weighs 1, so the score is the number of shared stems.
TEST(SummaryReceipts, OverlapThreshold) {
    const QString call = "**Remote 1** [00:00:09]: alpha bravo charlie delta";
    const std::pair<const char*, bool> cases[] = {{"Alpha bravo.", false}, {"Alpha bravo charlie.", true}};
    for (const auto& [sentence, timed] : cases)
        EXPECT_EQ(SummaryReceipts::receipts(s(sentence), std::nullopt, call)[0].stamp.has_value(), timed) << sentence;
    // Two turns: a stem of both weighs ln 2 / ln 3, so 1 + 1 + 0.63 falls short.
    const QString two = "**Mic** [00:00:01]: alpha bravo echo\n**Remote 1** [00:00:09]: echo foxtrot";
    const SummaryReceipts::OverlapIndex index(SummaryReceipts::turns(two));
    const auto best = index.best("Alpha bravo echo.");
    ASSERT_TRUE(best);
    EXPECT_NEAR(best->second, 2 + std::log(2) / std::log(3), 1e-9);
    EXPECT_FALSE(SummaryReceipts::receipts("Alpha bravo echo.", std::nullopt, two)[0].stamp);
}

TEST(SummaryReceipts, RenderingAndStripping) {
    EXPECT_EQ(SummaryReceipts::rendered("", std::nullopt, s(kReceiptCall)), "");
    EXPECT_EQ(SummaryReceipts::rendered(" \n ", std::nullopt, s(kReceiptCall)), " \n ");
    const QString summary = "The roofers arrive on Tuesday with new tiles.\n\nNothing else \"happened.\"";
    const QString out = SummaryReceipts::rendered(summary, std::nullopt, s(kReceiptCall));
    EXPECT_EQ(out, "The roofers arrive on Tuesday with new tiles. [00:01:10] Nothing else \"happened.\" [unverified]");
    EXPECT_EQ(SummaryReceipts::stripped(out), "The roofers arrive on Tuesday with new tiles. Nothing else \"happened.\"");
    EXPECT_EQ(SummaryReceipts::rendered("Points:\n- roofers arrive\n- new tiles", std::nullopt, s(kReceiptCall)),
              "Points:\n- roofers arrive\n- new tiles [00:01:10]");
    EXPECT_EQ(SummaryReceipts::stripped("A [later] B [1:02:03]"), "A [later] B");
    // No turns at all: everything is unverified.
    EXPECT_EQ(SummaryReceipts::rendered("One. Two.", std::nullopt, "no turns here"), "One. [unverified] Two. [unverified]");
}

}  // namespace
