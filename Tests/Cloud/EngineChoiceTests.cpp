#include "ASREngineChoice.h"
#include "AnalysisEngineChoice.h"
#include "SettingsSandbox.h"

#include <gtest/gtest.h>

namespace {

using Asr = ASREngineChoice;
using Analysis = AnalysisEngineChoice;

// One source of a decision: absent, or set to a text (which may be empty).
using Source = std::optional<QString>;

Env envWith(const QString& name, const Source& value) {
    Env env;
    if (value) env.set(name, *value);
    return env;
}

void store(const Settings& defaults, const QString& key, const Source& value) {
    if (value) {
        defaults.set(key, *value);
    } else {
        defaults.remove(key);
    }
}

TEST(ASREngineChoice, ParseIsExact) {
    const std::pair<Source, std::optional<Asr::Value>> cases[] = {
        {"scribe", Asr::Scribe},   {"elevenlabs", Asr::Scribe}, {"local", Asr::Local},
        {"parakeet", Asr::Local},  {"whisper", Asr::Local},     {"Scribe", std::nullopt},
        {" local", std::nullopt},  {"", std::nullopt},          {std::nullopt, std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Asr::parse(text), expected) << text.value_or("<absent>").toStdString();
}

struct AsrCase {
    Source env;
    Source stored;
    Asr::Value expected;
};

// The same precedence for both stages: a recognised variable, then recognised
// defaults, then Local.
const AsrCase kAsrCases[] = {
    {std::nullopt, std::nullopt, Asr::Local},
    {"elevenlabs", "local", Asr::Scribe},
    {"scribe", std::nullopt, Asr::Scribe},
    {"parakeet", "scribe", Asr::Local},
    {"", "scribe", Asr::Scribe},            // an empty variable is absent
    {"Scribe", "whisper", Asr::Local},      // an unrecognised variable pins nothing
    {"cloud", "elevenlabs", Asr::Scribe},   // ... the defaults decide
    {std::nullopt, "whisper", Asr::Local},
    {std::nullopt, "Scribe", Asr::Local},   // unrecognised defaults fall to the built-in value
    {std::nullopt, "", Asr::Local},
};

TEST(ASREngineChoice, DictationAndCallPrecedence) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    for (const AsrCase& c : kAsrCases) {
        const auto label = c.env.value_or("<absent>").toStdString() + " / " + c.stored.value_or("<absent>").toStdString();
        store(defaults, "dictationASR", c.stored);
        store(defaults, "callASR", std::nullopt);
        EXPECT_EQ(Asr::dictation(envWith("QUILLORY_DICTATION_ASR", c.env), defaults), c.expected) << label;
        EXPECT_EQ(Asr::call(envWith("QUILLORY_DICTATION_ASR", c.env), defaults), Asr::Local) << label;

        store(defaults, "callASR", c.stored);
        store(defaults, "dictationASR", std::nullopt);
        EXPECT_EQ(Asr::call(envWith("QUILLORY_CALL_ASR", c.env), defaults), c.expected) << label;
        EXPECT_EQ(Asr::dictation(envWith("QUILLORY_CALL_ASR", c.env), defaults), Asr::Local) << label;
    }
}

TEST(AnalysisEngineChoice, CurrentPrecedence) {
    SettingsSandbox sandbox;
    const Settings defaults = sandbox.settings();
    struct Case {
        Source env;
        Source stored;
        Analysis::Value expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, Analysis::Ollama},
        {"openrouter", "claudeCLI", Analysis::OpenRouter},
        {"claudeCLI", std::nullopt, Analysis::ClaudeCLI},
        {"claude", "openrouter", Analysis::OpenRouter},  // unrecognised variable: the defaults decide
        {"", "claudeCLI", Analysis::ClaudeCLI},
        {std::nullopt, "claude", Analysis::Ollama},
        {std::nullopt, "OpenRouter", Analysis::Ollama},
    };
    for (const Case& c : cases) {
        store(defaults, "analysisEngine", c.stored);
        EXPECT_EQ(Analysis::current(envWith("QUILLORY_ANALYSIS_ENGINE", c.env), defaults), c.expected)
            << c.env.value_or("<absent>").toStdString() << " / " << c.stored.value_or("<absent>").toStdString();
    }
}

TEST(AnalysisEngineChoice, RawValuesAndLabels) {
    QStringList raw;
    for (const Analysis::Value value : Analysis::all) {
        raw << Analysis::rawValue(value);
        EXPECT_EQ(Analysis::fromRawValue(Analysis::rawValue(value)), value);
        EXPECT_FALSE(Analysis::label(value).isEmpty());
    }
    EXPECT_EQ(raw, (QStringList{"ollama", "openrouter", "claudeCLI"}));
    EXPECT_EQ(Analysis::label(Analysis::OpenRouter), "OpenRouter (Claude, cloud)");
}

TEST(AnalysisEngineChoice, ModelsBelowAndAbove45Minutes) {
    const QString shortVar = "QUILLORY_OPENROUTER_ANALYSIS_MODEL";
    const QString longVar = "QUILLORY_OPENROUTER_ANALYSIS_MODEL_LONG";
    struct Case {
        double minutes;
        QHash<QString, QString> env;
        QString expected;
    };
    const Case cases[] = {
        {0, {}, "anthropic/claude-sonnet-5"},
        {45, {}, "anthropic/claude-sonnet-5"},
        {45.5, {}, "anthropic/claude-opus-5"},
        {45, {{longVar, "x/long"}}, "anthropic/claude-sonnet-5"},  // the long variable never stands in
        {45.5, {{longVar, "x/long"}}, "x/long"},
        {90, {{shortVar, "x/short"}}, "anthropic/claude-opus-5"},
        {10, {{shortVar, "x/short"}, {longVar, "x/long"}}, "x/short"},
        {10, {{shortVar, ""}}, "anthropic/claude-sonnet-5"},
        {60, {{longVar, ""}}, "anthropic/claude-opus-5"},
    };
    for (const Case& c : cases) EXPECT_EQ(Analysis::analysisModel(c.minutes, Env(c.env)), c.expected) << c.minutes;

    EXPECT_EQ(Analysis::cleanupModel(Env()), "anthropic/claude-haiku-4.5");
    EXPECT_EQ(Analysis::cleanupModel(Env({{"QUILLORY_OPENROUTER_CLEANUP_MODEL", ""}})), "anthropic/claude-haiku-4.5");
    EXPECT_EQ(Analysis::cleanupModel(Env({{"QUILLORY_OPENROUTER_CLEANUP_MODEL", "x/small"}})), "x/small");
}

}  // namespace
