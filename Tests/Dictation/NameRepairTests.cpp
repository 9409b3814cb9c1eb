#include "DictationPrepass.h"
#include "PassTestSupport.h"

#include <gtest/gtest.h>

using namespace DictationPrepass;
using Kind = PrepassReport::Kind;

namespace {

struct Tables {
    NameTable names;
    WordSet immune;
    WordSet dictionary;
};

std::pair<QString, PrepassReport> repaired(const QString& text, const Tables& t) {
    const WordSet tokens = nameTokens(t.names);
    return runPass(text, [&](Document& d, PrepassReport& r) { repairNames(d, t.names, t.immune, t.dictionary, tokens, r); });
}

Tables withNames(const QStringList& entries, WordSet dictionary = {}, WordSet immune = {}) {
    return {canonicalise(entries), std::move(immune), std::move(dictionary)};
}

TEST(NameRepair, ExactAndMultiWordNames) {
    const auto [text, report] = repaired("i met jan kowalski and anna", withNames({"Anna", "Jan Kowalski"}));
    EXPECT_EQ(text, "i met Jan Kowalski and Anna");
    EXPECT_EQ(report.entries, (std::vector{entry(Kind::name, "jan", "Jan"), entry(Kind::name, "kowalski", "Kowalski"),
                                           entry(Kind::name, "anna", "Anna")}));
    // A comma between the parts is no multi-word name.
    EXPECT_EQ(repaired("i met jan, kowalski", withNames({"Jan Kowalski"})).first, "i met jan, kowalski");
}

TEST(NameRepair, FuzzyRepairAndWhatItLeavesAlone) {
    struct Case {
        QStringList names;
        QString text;
        QString expected;
        std::vector<PrepassReport::Entry> entries;
    };
    const Case cases[] = {
        {{"Tomasz"}, "so Tomash said", "so Tomasz said", {entry(Kind::name, "Tomash", "Tomasz")}},
        {{"Tomasz"}, "so tomash said", "so tomash said", {}},
        {{"Tomasz"}, "so TOMASH said", "so TOMASH said", {}},
        {{"Katarzyna"}, "ask Katarzina", "ask Katarzina", {entry(Kind::declensionSkip, "Katarzina", "Katarzyna")}},
        {{"Marek", "Darek"}, "ask Narek", "ask Narek", {}},
        {{"Marta"}, "widzę Martę", "widzę Martę", {entry(Kind::declensionSkip, "Martę", "Marta")}},
        {{"Marta"}, "hej Marto", "hej Marta", {entry(Kind::name, "Marto", "Marta")}},
        {{"Anna|Ani"}, "hej Ani", "hej Anna", {entry(Kind::name, "Ani", "Anna")}},
        {{"Anna|Ani"}, "dla Ani", "dla Ani", {entry(Kind::declensionSkip, "Ani", "Anna")}},
        {{"Anna"}, "Anna's idea and Annas", "Anna's idea and Annas", {}},
        {{"Anna"}, "it is Anne", "it is Anna", {entry(Kind::name, "Anne", "Anna")}},
        {{"Anna"}, "przy Anne", "przy Anne", {entry(Kind::declensionSkip, "Anne", "Anna")}},
        {{"Anna"}, "it is Ana", "it is Ana", {entry(Kind::declensionSkip, "Ana", "Anna")}},  // "An" + "a"
        {{"iwona"}, "Iwona and Iwonka", "Iwona and Iwonka", {}},
        {{"iwona"}, "and iwona", "and iwona", {}},
        {{"Piotrek"}, "Piotr came", "Piotr came", {}},
        {{"Kasia Nowak|Kasieńka"}, "kasieńka came", "Kasia Nowak came",
         {entry(Kind::name, "kasieńka", "Kasia Nowak")}},
        {{"Kasia Nowak|Kasieńka"}, "Kasienka came", "Kasienka came", {}},  // no fuzzy repair to a two-word name
        {{}, "Tomash anna", "Tomash anna", {}},
    };
    for (const Case& c : cases) {
        const auto [text, report] = repaired(c.text, withNames(c.names));
        EXPECT_EQ(text, c.expected) << c.text.toStdString();
        EXPECT_EQ(report.entries, c.entries) << c.text.toStdString();
    }
}

TEST(NameRepair, OrdinaryWordsAreProtected) {
    // "Tomash" is one letter from "Tomasz", but the word list or the immune
    // words make it an ordinary word.
    EXPECT_EQ(repaired("ask Tomash", withNames({"Tomasz"}, {"tomash"})).first, "ask Tomash");
    EXPECT_EQ(repaired("ask Tomash", withNames({"Tomasz"}, {}, {"tomash"})).first, "ask Tomash");
    EXPECT_EQ(repaired("ask Tomash", withNames({"Tomasz"})).first, "ask Tomasz");
    EXPECT_EQ(repaired("ask Mark", withNames({"Marek"})).first, "ask Mark");  // a common word
    // A dictionary word that is part of one of the owner's names is not protected.
    EXPECT_EQ(repaired("ask Brand", withNames({"Brant"}, {"brand"})).first, "ask Brand");
    EXPECT_EQ(repaired("ask Brand", withNames({"Dave Brand", "Brant"}, {"brand"})).first, "ask Brant");
    // A known name followed by an ending is left alone.
    EXPECT_EQ(repaired("ask Tomaszek", withNames({"Tomasz"})).first, "ask Tomaszek");
}

TEST(NameRepair, DeclensionTest) {
    EXPECT_TRUE(isDeclensionOf("katarzina", "Katarzyna"));
    EXPECT_TRUE(isDeclensionOf("tomaszowi", "Tomasz"));
    EXPECT_TRUE(isDeclensionOf("martę", "Marta"));
    EXPECT_FALSE(isDeclensionOf("marto", "Marta"));
    EXPECT_FALSE(isDeclensionOf("ua", "U"));  // too short for the ending
}

TEST(NameRepair, NameEntriesAndTokens) {
    const NameTable t = canonicalise({"Katarzyna Nowak|Kasia, Kate", "Anna|", " |Anna", "|Anna", "Bob"});
    EXPECT_EQ(t.names, (QStringList{"Katarzyna Nowak", "Anna", "Anna", "Bob"}));
    EXPECT_EQ(t.aliases.size(), 2);
    EXPECT_EQ(t.aliases.value("Kasia"), "Katarzyna Nowak");
    EXPECT_EQ(t.aliases.value("Kate"), "Katarzyna Nowak");
    EXPECT_EQ(nameTokens(t), (WordSet{"katarzyna", "nowak", "kasia", "kate", "anna", "bob"}));
    EXPECT_EQ(polishGivenNames().size(), 150);
}

}  // namespace
