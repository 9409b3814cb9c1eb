#include "DictationPrepass.h"
#include "PassTestSupport.h"

#include <gtest/gtest.h>

using namespace DictationPrepass;
using Kind = PrepassReport::Kind;

namespace {

std::pair<QString, PrepassReport> deduped(const QString& text, const WordSet& dictionary = {},
                                          const WordSet& nameTokens = {}) {
    return runPass(text, [&](Document& d, PrepassReport& r) { dedupeStutters(d, dictionary, nameTokens, r); });
}

TEST(StutterRemoval, RepeatsRestartsAndCutOffs) {
    const std::pair<QString, QString> cases[] = {
        {"the the cat", "the cat"},
        {"The the cat", "The cat"},
        {"the the the cat", "the the the cat"},
        {"no no", "no no"},
        {"very very", "very very"},
        {"to to", "to to"},
        {"is is", "is is"},
        {"one one", "one one"},
        {"5 5", "5 5"},
        {"cat, cat", "cat, cat"},
        {"word word", "word word"},
        {"the cap the captain", "The captain"},  // the removed first word opened the sentence
        {"so the cap the captain", "so the captain"},
        {"a compu computer", "a computer"},
        {"can cannot", "can cannot"},
        {"an implemant implement", "an implement"},
        {"implement implement", "implement implement"},
        {"we we go", "we go"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(deduped(in).first, out) << in.toStdString();
}

TEST(StutterRemoval, ReportEntries) {
    EXPECT_EQ(deduped("the the cat").second.entries, (std::vector{entry(Kind::stutter, "the")}));
    EXPECT_EQ(deduped("the cap the captain").second.entries,
              (std::vector{entry(Kind::falseStart, "the"), entry(Kind::falseStart, "cap")}));
    EXPECT_EQ(deduped("compu computer").second.entries, (std::vector{entry(Kind::falseStart, "compu")}));
}

TEST(StutterRemoval, RealWordsAndNamesAreProtected) {
    // "ann" is a name token here: the cut-off rule keeps it.
    EXPECT_EQ(deduped("Ann Anna", {}, {"ann", "anna"}).first, "Ann Anna");
    EXPECT_EQ(deduped("Ann Anna").first, "Anna");
    // A dictionary word is no cut-off or near miss.
    EXPECT_EQ(deduped("comp computer", {"comp"}).first, "comp computer");
    EXPECT_EQ(deduped("a present presents", {}).first, "a presents");
    EXPECT_EQ(deduped("implemant implement", {"implemant"}).first, "implemant implement");
}

TEST(StutterRemoval, EditDistanceAndSharedPrefix) {
    struct Case {
        QString a, b;
        int distance;
    };
    const Case cases[] = {
        {"", "abc", 3}, {"abc", "", 3}, {"abc", "abc", 0}, {"abc", "acb", 1}, {"ca", "abc", 3},
        {"kitten", "sitting", 3}, {"tomash", "tomasz", 1}, {"martę", "marta", 1}, {"żółw", "zolw", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(damerauLevenshtein(c.a, c.b), c.distance) << c.a.toStdString() << " " << c.b.toStdString();
    EXPECT_EQ(sharedPrefix("captain", "cap"), 3);
    EXPECT_EQ(sharedPrefix("Cap", "cap"), 0);
    EXPECT_EQ(commonWords().size(), 485);
}

}  // namespace
