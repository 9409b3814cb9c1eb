#pragma once

#include <QString>

#include <optional>

enum class TextLanguageReliability { confident, likely, tentative, empty };

// One identification of a text's language.
struct TextLanguageReading {
    std::optional<QString> language;
    TextLanguageReliability reliability = TextLanguageReliability::tentative;
    bool isTooCloseToCall = false;

    // "en" exactly, confident or likely, and not too close to call.
    bool isReliablyEnglish() const {
        return language == QLatin1String("en") &&
               (reliability == TextLanguageReliability::confident || reliability == TextLanguageReliability::likely) &&
               !isTooCloseToCall;
    }
};
