#pragma once

#include "Env.h"
#include "Settings.h"

#include <QString>
#include <optional>

// The speech-recognition engine of a stage (dictations, call channels). Each
// call decides anew from the environment, then the user defaults, then the
// built-in `Local`, so a settings change applies to the next dictation or call.
struct ASREngineChoice {
    enum Value { Local, Scribe };

    static QString rawValue(Value value);
    // "scribe" and "elevenlabs" give Scribe; "local", "parakeet" and "whisper"
    // give Local; anything else (compared exactly) or an empty text, nothing.
    static std::optional<Value> parse(const std::optional<QString>& text);

    // QUILLORY_DICTATION_ASR, then "dictationASR". An unrecognised variable
    // pins nothing: the defaults decide.
    static Value dictation(const Env& env, const Settings& defaults);
    // QUILLORY_CALL_ASR, then "callASR".
    static Value call(const Env& env, const Settings& defaults);
};
