#pragma once

#include "ScribeWord.h"

#include <QString>

#include <optional>
#include <vector>

// The speech-to-text service's answer: the whole transcript (trimmed), its
// language code, and the recognised words in the service's order.
struct ScribeResult {
    QString text;
    std::optional<QString> language;
    std::vector<ScribeWord> words;

    bool operator==(const ScribeResult&) const = default;
};
