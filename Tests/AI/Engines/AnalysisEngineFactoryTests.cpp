#include "AIEngineError.h"
#include "AnalysisEngineFactory.h"
#include "FallbackEngine.h"
#include "OpenRouterEngine.h"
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

// Every choice gives its engine; the Claude tool always comes inside its chain.
TEST(AnalysisEngineFactory, EachChoiceGivesItsEngine) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    struct Case {
        QString raw;
        QString name;
        const char* type;
    };
    const Case cases[] = {
        {"ollama", "ollama", "OllamaEngine"},
        {"openrouter", "openrouter", "OpenRouterEngine"},
        {"claudeCLI", "claude-cli", "FallbackEngine"},
        {"unknown", "ollama", "OllamaEngine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        defaults.set("analysisEngine", c.raw);
        const std::unique_ptr<AIEngine> engine = AnalysisEngineFactory::engine(50, Env(), defaults);
        EXPECT_EQ(engine->name(), c.name);
        EXPECT_TRUE(QByteArray(typeid(*engine).name()).contains(c.type)) << typeid(*engine).name();
    }
    defaults.set("analysisEngine", "openrouter");
    const auto cloud = AnalysisEngineFactory::engine(50, Env(), defaults);
    EXPECT_EQ(dynamic_cast<const OpenRouterEngine&>(*cloud).model(), "anthropic/claude-opus-5");
    defaults.set("analysisEngine", "claudeCLI");
    const auto chain = AnalysisEngineFactory::engine(10, Env(), defaults);
    const auto& fallback = dynamic_cast<const FallbackEngine&>(*chain);
    ASSERT_EQ(fallback.rungs().size(), 2u);
    EXPECT_EQ(fallback.rungs()[0].name, "openrouter");
    EXPECT_EQ(fallback.rungs()[1].name, "ollama");
    EXPECT_EQ(fallback.rungs()[1].make()->name(), "ollama");
}

}  // namespace
