#include "QuilloryConfig.h"
#include "TempHome.h"

#include <gtest/gtest.h>

namespace {

class QuilloryConfigTest : public ::testing::Test {
protected:
    void SetUp() override { QuilloryConfig::invalidateCaches(); }
    void TearDown() override { QuilloryConfig::invalidateCaches(); }
    void write(const QString& name, const QByteArray& content) {
        home.write(".local/share/com.quillory.app/" + name, content);
    }
    TempHome home;
};

TEST_F(QuilloryConfigTest, FolderIsTheConfigurationFolder) {
    EXPECT_EQ(QuilloryConfig::dir(), home.dataHome() + "/com.quillory.app");
}

TEST_F(QuilloryConfigTest, CleanupPrompt) {
    const QString builtIn = QuilloryConfig::defaultCleanupPrompt();
    EXPECT_EQ(builtIn.size(), 1379);
    EXPECT_EQ(builtIn.count('\n'), 13);
    EXPECT_EQ(QuilloryConfig::cleanupPrompt(), builtIn);
    write("ollama_prompt.txt", " \n\n  \n");
    EXPECT_EQ(QuilloryConfig::cleanupPrompt(), builtIn);
    write("ollama_prompt.txt", "\n\nBe brief.\n\n");
    EXPECT_EQ(QuilloryConfig::cleanupPrompt(), "\n\nBe brief.\n\n");  // read on every call, as written
}

TEST_F(QuilloryConfigTest, ActivePersonaContext) {
    EXPECT_EQ(QuilloryConfig::activePersonaContext(), std::nullopt);
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {R"({"active":"Work","personas":[{"name":"Home","context":"h"},{"name":"Work","context":"w"}]})", "w"},
        {R"({"active":"work","personas":[{"name":"Work","context":"w"}]})", std::nullopt},
        {R"({"active":"Gone","personas":[{"name":"Work","context":"w"}]})", std::nullopt},
        {R"({"active":"Work","personas":[{"name":"Work","context":"w","n":1}]})", std::nullopt},
        {R"({"active":"Work","personas":[{"name":"Work"}]})", std::nullopt},
        {R"({"active":1,"personas":[]})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        write("personas.json", json);
        EXPECT_EQ(QuilloryConfig::activePersonaContext(), expected) << json.toStdString();
    }
}

TEST_F(QuilloryConfigTest, MishearingsTableIsSortedAndCached) {
    EXPECT_TRUE(QuilloryConfig::mishearings().empty());
    write("mishearings.json",
          R"({"_comment": ["not", "pairs"], "Tamarind": ["tam", "tamer ind", ""], "Bad": [1, "x"], "Odd": "y",)"
          R"( "Kubernetes": ["cooper netties"]})");
    EXPECT_TRUE(QuilloryConfig::mishearings().empty());  // the missing file stayed cached
    QuilloryConfig::invalidateCaches();
    const QuilloryConfig::Mishearings pairs = QuilloryConfig::mishearings();
    const QuilloryConfig::Mishearings expected = {
        {"cooper netties", "Kubernetes"}, {"tamer ind", "Tamarind"}, {"tam", "Tamarind"}};
    EXPECT_EQ(pairs, expected);

    write("mishearings.json", R"({"Other": ["thing"]})");
    EXPECT_EQ(QuilloryConfig::mishearings(), expected);  // until the caches are dropped
    QuilloryConfig::invalidateCaches();
    EXPECT_EQ(QuilloryConfig::mishearings(), (QuilloryConfig::Mishearings{{"thing", "Other"}}));
}

TEST_F(QuilloryConfigTest, ApplyMishearings) {
    const QuilloryConfig::Mishearings pairs = {{"tamer ind", "Tamarind"}, {"tam", "Tamarind"}};
    const std::pair<QString, QString> cases[] = {
        {"the tam runs tamer ind", "the Tamarind runs Tamarind"},
        {"Tamer Ind and TAM", "Tamarind and Tamarind"},
        {"tame stays, tamtam too", "tame stays, tamtam too"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(QuilloryConfig::applyMishearings(in, pairs), out) << in.toStdString();
    EXPECT_EQ(QuilloryConfig::applyMishearings("the tam", {}), "the tam");
    // The spelling is taken literally, and a variant with regex characters is matched as written.
    EXPECT_EQ(QuilloryConfig::applyMishearings("use c.plus now", {{"c.plus", "C++ \\1 $1"}}), "use C++ \\1 $1 now");
    EXPECT_EQ(QuilloryConfig::applyMishearings("use cxplus now", {{"c.plus", "C++"}}), "use cxplus now");
    // Word boundaries know Polish letters.
    EXPECT_EQ(QuilloryConfig::applyMishearings("żtam tam", {{"tam", "X"}}), "żtam X");

    write("mishearings.json", R"({"Tamarind": ["tam"]})");
    EXPECT_EQ(QuilloryConfig::applyMishearings("a tam"), "a Tamarind");
}

}  // namespace
