#pragma once

#include <QString>

#include <optional>

// One word the speech-to-text service recognised, with its times in seconds
// from the start of the audio and, when asked for, its speaker id.
struct ScribeWord {
    QString text;  // as the service sent it, not trimmed
    double start = 0;
    double end = 0;
    std::optional<QString> speaker;

    bool operator==(const ScribeWord&) const = default;
};
