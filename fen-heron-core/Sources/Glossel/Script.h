#pragma once

#include <QString>

#include <array>
#include <optional>

// The writing systems the router knows, in alphabetical order; the raw value
// is the capitalised English name.
enum class Script {
    arabic, armenian, bengali, cherokee, cyrillic, devanagari, ethiopic, georgian,
    greek, gujarati, gurmukhi, han, hangul, hebrew, hiragana, japanese,
    kannada, katakana, khmer, lao, latin, malayalam, mongolian, myanmar,
    oriya, sinhala, syriac, tamil, telugu, thaana, thai, tibetan,
};

namespace Scripts {

inline constexpr size_t count = 32;
const std::array<Script, count>& allCases();
QString rawValue(Script script);
std::optional<Script> fromRawValue(const QString& raw);

}  // namespace Scripts
