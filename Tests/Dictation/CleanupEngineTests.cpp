#include "CleanupEngine.h"
#include "SettingsSandbox.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanupEngine, CurrentPrecedence) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    struct Case {
        std::optional<QString> env;
        std::optional<QString> stored;
        CleanupEngine::Value expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, CleanupEngine::Llama},
        {"off", "ollama", CleanupEngine::Off},
        {"openrouter", std::nullopt, CleanupEngine::OpenRouter},
        {"", "ollama", CleanupEngine::Ollama},
        {"Off", "openrouter", CleanupEngine::OpenRouter},  // unrecognised variable: the defaults decide
        {"haiku", std::nullopt, CleanupEngine::Llama},
        {std::nullopt, "llama-server", CleanupEngine::Llama},
    };
    for (const Case& c : cases) {
        Env env;
        if (c.env) env.set("QUILLORY_CLEANUP_ENGINE", *c.env);
        if (c.stored) {
            defaults.set("cleanupEngine", *c.stored);
        } else {
            defaults.remove("cleanupEngine");
        }
        EXPECT_EQ(CleanupEngine::current(env, defaults), c.expected)
            << c.env.value_or("<absent>").toStdString() << " / " << c.stored.value_or("<absent>").toStdString();
    }
    QStringList raw;
    for (const CleanupEngine::Value value : CleanupEngine::all) raw << CleanupEngine::rawValue(value);
    EXPECT_EQ(raw, (QStringList{"llama", "ollama", "openrouter", "off"}));
}

}  // namespace
