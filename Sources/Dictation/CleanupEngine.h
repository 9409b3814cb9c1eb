#pragma once

#include "Env.h"
#include "Settings.h"

#include <QString>
#include <array>
#include <optional>

// The language-model engine that cleans a dictation: the local llama-server,
// Ollama, the cloud chat-completions service, or none (the rule pre-pass only).
struct CleanupEngine {
    enum Value { Llama, Ollama, OpenRouter, Off };

    static constexpr std::array<Value, 4> all{Llama, Ollama, OpenRouter, Off};
    static QString rawValue(Value value);
    static std::optional<Value> fromRawValue(const QString& text);

    // QUILLORY_CLEANUP_ENGINE when it holds a raw value exactly, else
    // "cleanupEngine" when it does, else Llama. An unrecognised variable falls
    // through to the defaults.
    static Value current(const Env& env, const Settings& defaults);
};
