#pragma once

#include "Env.h"
#include "Settings.h"

#include <QString>
#include <array>
#include <optional>

// The engine that analyses a call transcript, and the cloud models used for
// analysis and cleanup through the chat-completions service. Nothing is
// cached: every call reads the environment and defaults it is given. The
// engine itself is built by AnalysisEngineFactory (Sources/AI).
struct AnalysisEngineChoice {
    enum Value { Ollama, OpenRouter, ClaudeCLI };

    static constexpr std::array<Value, 3> all{Ollama, OpenRouter, ClaudeCLI};
    static QString rawValue(Value value);
    static QString label(Value value);
    // The case whose raw value equals the text exactly.
    static std::optional<Value> fromRawValue(const QString& text);

    // QUILLORY_ANALYSIS_ENGINE when it names a case exactly, else
    // "analysisEngine" when it does, else Ollama.
    static Value current(const Env& env, const Settings& defaults);

    // Above 45 speech minutes QUILLORY_OPENROUTER_ANALYSIS_MODEL_LONG or the
    // long built-in model; otherwise QUILLORY_OPENROUTER_ANALYSIS_MODEL or the
    // short one. The two variables never stand in for each other.
    static QString analysisModel(double speechMinutes, const Env& env);
    // QUILLORY_OPENROUTER_CLEANUP_MODEL or the built-in cleanup model.
    static QString cleanupModel(const Env& env);
};
