#include "DictationPrepass.h"
#include "Log.h"
#include "PassTestSupport.h"
#include "PeoplePagesChanges.h"
#include "QuilloryConfig.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace DictationPrepass;
using Kind = PrepassReport::Kind;

namespace {

QStringList logged;
void collect(const QString& line) { logged.append(line); }

class PrepassTest : public ::testing::Test {
protected:
    void SetUp() override { QuilloryConfig::invalidateCaches(); }
    void TearDown() override { QuilloryConfig::invalidateCaches(); }

    Sources sources(const QByteArray& immune = "Notion\n", const QByteArray& dictionary = "marie\ncomp\n") {
        return {home.write("immune-words.txt", immune), home.write("words-" + QString::number(++lists), dictionary)};
    }
    QString person(const QString& name, const QByteArray& frontMatter = {}) {
        return home.write("lib/People/" + name + ".md", frontMatter);
    }

    TempHome home;
    int lists = 0;
};

TEST_F(PrepassTest, WholePassInOrderWithOneReport) {
    const QString root = home.path() + "/lib";
    person("Tomasz");
    person("Katarzyna Nowak", "---\naliases: [Kasia, Kate]\n---\n# Katarzyna\n");
    home.write(".local/share/com.quillory.app/mishearings.json", R"({"Quillory": ["quill ory"], "_comment": "x"})");

    const Result r = applyFromConfig("Um, so quill ory is the the tool Tomash and kasia use.", root, sources());
    EXPECT_EQ(r.text, "So Quillory is the tool Tomasz and Kasia use.");
    // The page's aliases are names of their own in the list.
    const std::vector<PrepassReport::Entry> expected = {
        entry(Kind::mishearing, "Um, so quill ory is the the tool Tomash and kasia use.",
              "Um, so Quillory is the the tool Tomash and kasia use."),
        entry(Kind::filler, "Um"),
        entry(Kind::stutter, "the"),
        entry(Kind::name, "Tomash", "Tomasz"),
        entry(Kind::name, "kasia", "Kasia"),
    };
    EXPECT_EQ(r.report.entries, expected);
}

TEST_F(PrepassTest, EdgesOfTheEntry) {
    const Result empty = applyReporting("", {}, {}, {}, WordSet{});
    EXPECT_EQ(empty.text, "");
    EXPECT_TRUE(empty.report.entries.empty());

    const QuilloryConfig::Mishearings pairs = {{"tam", "Tamarind"}};
    EXPECT_TRUE(applyReporting("we go", {}, pairs, {}, std::nullopt).report.entries.empty());
    const Result only = applyReporting("the tam runs", {}, pairs, {}, std::nullopt);
    EXPECT_EQ(only.text, "the Tamarind runs");
    EXPECT_EQ(only.report.entries, (std::vector{entry(Kind::mishearing, "the tam runs", "the Tamarind runs")}));

    // Decomposed input comes back composed, without a report entry.
    const Result composed = applyReporting(QString::fromUtf8("caf") + QChar('e') + QChar(0x0301), {}, {}, {}, std::nullopt);
    EXPECT_EQ(composed.text, QString::fromUtf8("café"));
    EXPECT_TRUE(composed.report.entries.empty());
}

TEST_F(PrepassTest, NameTablesAreCachedPerRootUntilInvalidated) {
    const QString a = home.path() + "/a";
    const QString b = home.path() + "/b";
    home.write("a/People/Tomasz.md", "");
    home.write("b/People/Marta.md", "---\naliases: [Martusia]\n---\n");
    home.write("b/People/Ewa.md", "---\nrole: x\naliases:\n  - Ewka\n  - Ewunia\n---\n");
    home.write("b/People/Notes.txt", "");

    const int loads = nameLoadCount();
    EXPECT_EQ(cachedCanonicalNames(a).names, QStringList{"Tomasz"});
    QStringList inB = cachedCanonicalNames(b).names;
    inB.sort();
    EXPECT_EQ(inB, (QStringList{"Ewa", "Ewka", "Ewunia", "Marta", "Martusia"}));
    EXPECT_EQ(nameLoadCount(), loads + 2);

    // A new page is not seen until the caches are dropped.
    home.write("a/People/Anna.md", "");
    EXPECT_EQ(cachedCanonicalNames(a).names, QStringList{"Tomasz"});
    EXPECT_EQ(nameLoadCount(), loads + 2);
    invalidateConfigCaches();
    QStringList names = cachedCanonicalNames(a).names;
    names.sort();
    EXPECT_EQ(names, (QStringList{"Anna", "Tomasz"}));
    EXPECT_EQ(nameLoadCount(), loads + 3);

    // A People-page write noticed through the notes library drops the tables too.
    home.write("a/People/Bogdan.md", "");
    PeoplePagesChanges::bump();
    names = cachedCanonicalNames(a).names;
    names.sort();
    EXPECT_EQ(names, (QStringList{"Anna", "Bogdan", "Tomasz"}));
    EXPECT_EQ(nameLoadCount(), loads + 4);
    EXPECT_EQ(cachedCanonicalNames(a).names.size(), 3);
    EXPECT_EQ(nameLoadCount(), loads + 4);

    EXPECT_TRUE(cachedCanonicalNames(home.path() + "/missing").names.isEmpty());
}

TEST_F(PrepassTest, ImmuneWordsAreCachedUntilInvalidated) {
    const Sources s = sources("  # note\n\nKowalski\n  Notion\t\n");
    const int loads = immuneLoadCount();
    EXPECT_EQ(cachedImmuneWords(s.immuneWordsPath), (WordSet{"kowalski", "notion"}));
    home.write("immune-words.txt", "Figma\n");
    EXPECT_EQ(cachedImmuneWords(s.immuneWordsPath), (WordSet{"kowalski", "notion"}));
    EXPECT_EQ(immuneLoadCount(), loads + 1);
    QuilloryConfig::invalidateCaches();
    EXPECT_EQ(cachedImmuneWords(s.immuneWordsPath), WordSet{"figma"});
    EXPECT_EQ(immuneLoadCount(), loads + 2);
    EXPECT_TRUE(immuneWords(home.path() + "/none.txt").isEmpty());
}

TEST_F(PrepassTest, ShippedImmuneWordsAreFound) {
    const QString path = immuneWordsPath();
    ASSERT_FALSE(path.isEmpty());
    const WordSet words = immuneWords(path);
    EXPECT_TRUE(words.contains("quillory"));
    EXPECT_TRUE(words.contains("kubernetes"));
    for (const QString& w : words) EXPECT_EQ(w, w.toLower());
}

TEST_F(PrepassTest, WordListIsReadOnceAndAFailureLoggedOnce) {
    const QString list = home.write("words", "Apple\n  pear \n\nzoo\n");
    EXPECT_EQ(systemDictionary(list), (WordSet{"apple", "pear", "zoo"}));
    home.write("words", "other\n");
    EXPECT_EQ(systemDictionary(list), (WordSet{"apple", "pear", "zoo"}));  // for the life of the process

    logged.clear();
    Log::setSink(collect);
    const QString missing = home.path() + "/no-words";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(systemDictionary(missing).isEmpty());
    for (int i = 0; i < 3; ++i) applyFromConfig("Tomash", home.path(), {QString(), missing});
    Log::setSink(nullptr);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.front().contains(missing + " not readable, the pre-pass dictionary guard is OFF"));
}

TEST_F(PrepassTest, DictionaryProtectsOrdinaryWords) {
    home.write("lib/People/Maria.md", "");
    home.write("lib/People/Tomasz.md", "");
    const QString root = home.path() + "/lib";
    // "Marie" is in the word list; "Tomash" is not.
    const Result r = applyFromConfig("ask Marie and Tomash", root, sources("", "marie\n"));
    EXPECT_EQ(r.text, "ask Marie and Tomasz");
}

}  // namespace
