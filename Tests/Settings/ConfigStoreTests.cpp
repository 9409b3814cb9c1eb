#include "AtomicFile.h"
#include "ConfigStore.h"
#include "QuilloryConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray golden(const QString& name) {
    return AtomicFile::read(QStringLiteral(SETTINGS_FIXTURES "/") + name).value_or("<missing golden file>");
}

QStringList correctWords(const QList<MishearingEntry>& entries) {
    QStringList words;
    for (const MishearingEntry& e : entries) words << e.correct;
    return words;
}

class ConfigStoreTest : public ::testing::Test {
protected:
    // The folder does not exist yet: saves must make it, with its parents.
    QString folder() const { return root.filePath("nested/com.quillory.app"); }
    QString file(const QString& name) const { return folder() + "/" + name; }
    void put(const QString& name, const QByteArray& content) { AtomicFile::write(file(name), content); }
    QByteArray contents(const QString& name) const { return AtomicFile::read(file(name)).value_or("<none>"); }

    QTemporaryDir root;
    ConfigStore store{folder()};
};

TEST_F(ConfigStoreTest, MishearingsFileEqualsGolden) {
    put("mishearings.json", R"({"_comment": {"see": "https://example.org/words"}, "Old": ["gone"]})");
    store.saveMishearings({
        {QUuid::createUuid(), " Kubernetes ", {" cooper netties", "", "cube a nettys "}},
        {QUuid::createUuid(), "node.js/npm", {"node js", "no chase"}},
        {QUuid::createUuid(), "  ", {"blank word"}},
        {QUuid::createUuid(), "_comment", {"not an entry"}},
        {QUuid::createUuid(), "Empty", {" ", "\n"}},
        // A second card for the same word keeps both cards' variants, in order.
        {QUuid::createUuid(), "Kubernetes\n", {"cooper netties"}},
    });
    EXPECT_EQ(contents("mishearings.json"), golden("mishearings.golden.json"));

    const QList<MishearingEntry> loaded = store.loadMishearings();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0], (MishearingEntry{{}, "Kubernetes", {"cooper netties", "cube a nettys", "cooper netties"}}));
    EXPECT_NE(loaded[0].id, loaded[1].id);
}

TEST_F(ConfigStoreTest, MishearingsLoadCases) {
    struct Case {
        const char* name;
        QByteArray file;
        QStringList words;
    };
    const Case cases[] = {
        {"missing file", {}, {}},
        {"not JSON", "{oops", {}},
        {"not an object", R"(["Alpha"])", {}},
        {"only a comment", R"({"_comment": "hello"})", {}},
        {"localized case-insensitive order", R"({"beta": ["b"], "Gamma": ["g"], "alpha": ["a"], "\u00c9clair": ["e"]})",
         {"alpha", "beta", QString::fromUtf8("\xc3\x89" "clair"), "Gamma"}},
    };
    // The owner's locale orders the words; an English one sorts accented letters with their base letter.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases) {
        QFile::remove(file("mishearings.json"));
        if (!c.file.isNull()) put("mishearings.json", c.file);
        EXPECT_EQ(correctWords(store.loadMishearings()), c.words) << c.name;
    }
    QLocale::setDefault(previous);
    // A value that is not an array of strings loads without variants, and the next save drops it.
    put("mishearings.json", R"({"Odd": ["ok", 3], "Fine": ["fyne"]})");
    const QList<MishearingEntry> loaded = store.loadMishearings();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[1], (MishearingEntry{{}, "Odd", {}}));
    store.saveMishearings(loaded);
    EXPECT_EQ(correctWords(store.loadMishearings()), QStringList{"Fine"});
}

TEST_F(ConfigStoreTest, CommentSurvivesAnEmptySave) {
    put("mishearings.json", R"({"_comment": ["keep", 1]})");
    EXPECT_TRUE(store.loadMishearings().isEmpty());
    store.saveMishearings({});
    EXPECT_EQ(contents("mishearings.json"), "{\n  \"_comment\" : [\n    \"keep\",\n    1\n  ]\n}");
}

TEST_F(ConfigStoreTest, PersonasFileEqualsGolden) {
    store.savePersonas({" Work ",
                        {{QUuid::createUuid(), " Work", "  Terse replies; keep URLs like https://a.b/c as they are.\n"},
                         {QUuid::createUuid(), "  ", "dropped"},
                         {QUuid::createUuid(), "Home", ""}}});
    EXPECT_EQ(contents("personas.json"), golden("personas.golden.json"));
    const PersonaSet loaded = store.loadPersonas();
    EXPECT_EQ(loaded.active, "Work");
    ASSERT_EQ(loaded.personas.size(), 2);
    EXPECT_EQ(loaded.personas[0].context, "  Terse replies; keep URLs like https://a.b/c as they are.\n");
}

TEST_F(ConfigStoreTest, PersonasActiveFallsToTheFirst) {
    struct Case {
        const char* name;
        QByteArray file;
        QString active;
        QStringList names;
    };
    const Case cases[] = {
        {"active names nobody", R"({"active": "Gone", "personas": [{"name": "A"}, {"name": "B", "context": "b"}]})",
         "A", {"A", "B"}},
        {"active names one", R"({"active": "B", "personas": [{"name": "A"}, {"name": "B"}]})", "B", {"A", "B"}},
        {"unusable elements skipped", R"({"active": "A", "personas": [{"name": ""}, {"name": 3}, {"name": "A", "context": 5}]})",
         "A", {"A"}},
        {"an element that is no object", R"({"active": "A", "personas": [{"name": "A"}, "B"]})", "", {}},
        {"no personas", R"({"active": "A"})", "", {}},
        {"broken file", "]", "", {}},
    };
    for (const Case& c : cases) {
        put("personas.json", c.file);
        const PersonaSet set = store.loadPersonas();
        QStringList names;
        for (const Persona& p : set.personas) names << p.name;
        EXPECT_EQ(set.active, c.active) << c.name;
        EXPECT_EQ(names, c.names) << c.name;
    }
    store.savePersonas({"Ghost", {{QUuid::createUuid(), " ", "x"}}});
    EXPECT_EQ(contents("personas.json"), "{\n  \"active\" : \"\",\n  \"personas\" : []\n}");
}

TEST_F(ConfigStoreTest, Prompt) {
    const QString builtIn = QuilloryConfig::defaultCleanupPrompt();
    EXPECT_EQ(builtIn.size(), 1379);
    EXPECT_FALSE(store.hasPromptOverride());
    EXPECT_EQ(store.loadPrompt(), builtIn);

    put("ollama_prompt.txt", "\n \n\t\n");
    EXPECT_FALSE(store.hasPromptOverride());
    EXPECT_EQ(store.loadPrompt(), builtIn);

    store.savePrompt("\n\nBe brief.\n\n");
    EXPECT_TRUE(store.hasPromptOverride());
    EXPECT_EQ(store.loadPrompt(), "\n\nBe brief.\n\n");
    EXPECT_EQ(contents("ollama_prompt.txt"), "\n\nBe brief.\n\n");

    store.savePrompt("  \n");
    EXPECT_FALSE(QFile::exists(file("ollama_prompt.txt"))) << "a blank prompt resets";
    EXPECT_EQ(store.loadPrompt(), builtIn);
    EXPECT_NO_THROW(store.resetPrompt());
}

// The dictation pipeline's cached table follows a successful save.
TEST_F(ConfigStoreTest, SaveDropsTheDictationCaches) {
    const ConfigStore live(QuilloryConfig::dir());
    live.saveMishearings({{QUuid::createUuid(), "Tamarind", {"tamer ind"}}});
    EXPECT_EQ(QuilloryConfig::mishearings(), (QuilloryConfig::Mishearings{{"tamer ind", "Tamarind"}}));
    live.saveMishearings({{QUuid::createUuid(), "Quillory", {"quill ore e"}}});
    EXPECT_EQ(QuilloryConfig::mishearings(), (QuilloryConfig::Mishearings{{"quill ore e", "Quillory"}}));
    live.savePrompt("Only this.");
    EXPECT_EQ(QuilloryConfig::cleanupPrompt(), "Only this.");
    live.resetPrompt();
}

// A failed write reports the failure, leaves what was there and drops no cache.
TEST_F(ConfigStoreTest, FailedSaveThrowsAndKeepsWhatWasThere) {
    const ConfigStore live(QuilloryConfig::dir());
    live.saveMishearings({{QUuid::createUuid(), "Cached", {"cash ed"}}});
    ASSERT_EQ(QuilloryConfig::mishearings().size(), 1u);
    AtomicFile::write(QuilloryConfig::dir() + "/mishearings.json", R"({"Changed": ["under the cache"]})");

    // The folder's place is taken by a file: the folder cannot be made.
    AtomicFile::write(root.filePath("file-in-the-way"), "x");
    const ConfigStore blocked(root.filePath("file-in-the-way/sub"));
    EXPECT_THROW(blocked.saveMishearings({{QUuid::createUuid(), "New", {"new"}}}), AtomicFile::WriteError);
    EXPECT_THROW(blocked.savePersonas({"A", {{QUuid::createUuid(), "A", ""}}}), AtomicFile::WriteError);
    EXPECT_THROW(blocked.savePrompt("text"), AtomicFile::WriteError);
    EXPECT_EQ(AtomicFile::read(root.filePath("file-in-the-way")), "x");

    // The file's place is taken by a folder: the file cannot be replaced.
    QDir().mkpath(file("personas.json/inside"));
    EXPECT_THROW(store.savePersonas({"A", {{QUuid::createUuid(), "A", ""}}}), AtomicFile::WriteError);
    EXPECT_TRUE(QFileInfo(file("personas.json/inside")).isDir());

    EXPECT_EQ(QuilloryConfig::mishearings(), (QuilloryConfig::Mishearings{{"cash ed", "Cached"}}))
        << "a failed save dropped the dictation caches";
    QuilloryConfig::invalidateCaches();
    QFile::remove(QuilloryConfig::dir() + "/mishearings.json");
}

TEST(VocabularyEdit, ConfirmsOnlyNonBlankDeletions) {
    EXPECT_TRUE(VocabularyEdit::confirmsWordDeletion(" Kubernetes "));
    EXPECT_FALSE(VocabularyEdit::confirmsWordDeletion(" \n"));
    EXPECT_TRUE(VocabularyEdit::confirmsVariantDeletion("x"));
    EXPECT_FALSE(VocabularyEdit::confirmsVariantDeletion(""));
}

}  // namespace
