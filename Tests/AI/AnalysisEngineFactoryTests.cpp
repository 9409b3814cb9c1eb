#include "AIEngineError.h"
#include "AnalysisEngineFactory.h"
#include "SettingsSandbox.h"

#include <gtest/gtest.h>

namespace {

TEST(AIEngineError, DescriptionIsPrefixAndDetail) {
    EXPECT_STREQ(AIEngineError::notConfigured("no model").what(), "AI engine not configured: no model");
    EXPECT_STREQ(AIEngineError::badResponse("JSON decode failed: x").what(),
                 "AI engine returned an unusable response: JSON decode failed: x");
    EXPECT_EQ(AIEngineError::badResponse("d").kind(), AIEngineError::Kind::BadResponse);
    EXPECT_EQ(AIEngineError::notConfigured("d").detail(), "d");
}

// No analysis engine is part of this build yet: every choice is a clear
// "not configured" error naming the engine, never an engine that does nothing.
TEST(AnalysisEngineFactory, ChoiceWithoutEngineIsNotConfigured) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    const std::pair<QString, QString> cases[] = {
        {"ollama", "Ollama"}, {"openrouter", "anthropic/claude-opus-5"}, {"claudeCLI", "Claude"}};
    for (const auto& [raw, mention] : cases) {
        defaults.set("analysisEngine", raw);
        try {
            (void)AnalysisEngineFactory::engine(50, Env(), defaults);
            ADD_FAILURE() << raw.toStdString() << " built an engine";
        } catch (const AIEngineError& error) {
            EXPECT_EQ(error.kind(), AIEngineError::Kind::NotConfigured);
            EXPECT_TRUE(error.sentence().startsWith("AI engine not configured: ")) << error.what();
            EXPECT_TRUE(error.sentence().contains(mention)) << error.what();
        }
    }
}

}  // namespace
