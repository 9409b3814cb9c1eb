#include "DictationPrepass.h"
#include "PassTestSupport.h"

#include <gtest/gtest.h>

using namespace DictationPrepass;
using Kind = PrepassReport::Kind;

namespace {

QString fillersRemoved(const QString& text) {
    return runPass(text, [](Document& d, PrepassReport& r) { removeFillers(d, r); }).first;
}

TEST(FillerRemoval, EnglishFillersAndTheirBlockers) {
    const std::pair<QString, QString> cases[] = {
        {"Um, so we go.", "So we go."},
        {"um uh", ""},
        {"This is basically done", "This is done"},
        {"I like it", "I like it"},
        {"It was, like, huge", "It was, huge"},
        {"It was like, huge", "It was like, huge"},
        {"Like, seriously", "Like, seriously"},
        {"it takes like, 5 minutes", "it takes like, 5 minutes"},
        {"it takes like, five minutes", "it takes like, five minutes"},
        {"so we, like, go", "so we, go"},
        {"It's, you know, fine", "It's, fine"},
        {"Do you know, the answer", "Do you know, the answer"},
        {"You know.", ""},
        {"you know what I mean", "you know what I mean"},
        {"It's kind of cool", "It's cool"},
        {"what kind of car", "what kind of car"},
        {"It was kind of.", "It was kind of."},
        {"he said “um” twice", "he said “um” twice"},
        // Polish rules stay off in an English text.
        {"yyy we go eee", "yyy we go eee"},
        {"Znaczy, jutro", "Znaczy, jutro"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fillersRemoved(in), out) << in.toStdString();
}

TEST(FillerRemoval, PolishFillersOnlyInPolishText) {
    const std::pair<QString, QString> cases[] = {
        {"yyy, jutro będzie lepiej", "Jutro będzie lepiej"},
        {"No Eee, to jest źle", "No to jest źle"},  // no punctuation before it: its comma goes too
        {"To jest EEE projekt, tak", "To jest EEE projekt, tak"},
        {"Mam 5 ee minut, tak", "Mam 5 ee minut, tak"},
        {"Znaczy, jutro będzie lepiej", "Jutro będzie lepiej"},
        {"to znaczy, że będę", "to znaczy, że będę"},
        {"Znaczy że będę", "Znaczy że będę"},
        {"Generalnie, jutro będzie lepiej", "Jutro będzie lepiej"},
        {"generalnie rzecz biorąc, będzie", "generalnie rzecz biorąc, będzie"},
        {"Jutro generalnie będzie", "Jutro generalnie będzie"},
        {"Jest już dobrze, prawda?", "Jest już dobrze?"},
        {"to prawda? tak, jest", "to prawda? tak, jest"},
        {"tak, wiesz, jutro będę", "tak, jutro będę"},
        {"Wiesz jutro będę", "Wiesz jutro będę"},
        {"a ty, nie wiesz, co", "a ty, nie wiesz, co"},
        {"Jest, tak naprawdę, dobrze", "Jest, dobrze"},
        {"Jest tak naprawdę dobrze", "Jest tak naprawdę dobrze"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fillersRemoved(in), out) << in.toStdString();
}

TEST(FillerRemoval, ReportsEachRemovedWordInOrder) {
    const auto [text, report] =
        runPass("Um, it's, you know, uh fine", [](Document& d, PrepassReport& r) { removeFillers(d, r); });
    EXPECT_EQ(text, "It's, fine");
    const std::vector<PrepassReport::Entry> expected = {entry(Kind::filler, "Um"), entry(Kind::filler, "you"),
                                                        entry(Kind::filler, "know"), entry(Kind::filler, "uh")};
    EXPECT_EQ(report.entries, expected);
}

TEST(FillerRemoval, Helpers) {
    EXPECT_TRUE(looksPolish(Document("Zażółć")));
    EXPECT_TRUE(looksPolish(Document("nie jest")));
    EXPECT_FALSE(looksPolish(Document("nie is a word")));
    EXPECT_TRUE(isNumberish(QString("42")));
    EXPECT_TRUE(isNumberish(QString("sto")));
    EXPECT_FALSE(isNumberish(QString("Five")));  // callers pass lower case
    EXPECT_FALSE(isNumberish(QString()));
    EXPECT_FALSE(isNumberish(std::nullopt));
    EXPECT_TRUE(isPlaceholderRun("EEE"));
    EXPECT_TRUE(isPlaceholderRun("XX"));
    EXPECT_FALSE(isPlaceholderRun("E"));
    EXPECT_FALSE(isPlaceholderRun("Eee"));
    EXPECT_FALSE(isPlaceholderRun("42"));
    EXPECT_TRUE(polishFillers().isEmpty());
}

}  // namespace
