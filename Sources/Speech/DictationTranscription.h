#pragma once

#include <QString>

#include <optional>

// What one dictation became: the text, the engine that produced it
// ("parakeet", "whisper" or "scribe") and, on the gated tag, the gate's
// decision.
struct DictationTranscription {
    QString text;
    QString engine;
    std::optional<QString> gate;

    bool operator==(const DictationTranscription&) const = default;
};
