#include "Script.h"

namespace Scripts {

namespace {
const std::array<const char*, count> names{
    "Arabic", "Armenian", "Bengali", "Cherokee", "Cyrillic", "Devanagari", "Ethiopic", "Georgian",
    "Greek", "Gujarati", "Gurmukhi", "Han", "Hangul", "Hebrew", "Hiragana", "Japanese",
    "Kannada", "Katakana", "Khmer", "Lao", "Latin", "Malayalam", "Mongolian", "Myanmar",
    "Oriya", "Sinhala", "Syriac", "Tamil", "Telugu", "Thaana", "Thai", "Tibetan",
};
}  // namespace

const std::array<Script, count>& allCases() {
    static const std::array<Script, count> all = [] {
        std::array<Script, count> a{};
        for (size_t i = 0; i < count; ++i)
            a[i] = static_cast<Script>(i);
        return a;
    }();
    return all;
}

QString rawValue(Script script) { return QString::fromLatin1(names[static_cast<size_t>(script)]); }

std::optional<Script> fromRawValue(const QString& raw) {
    for (size_t i = 0; i < count; ++i)
        if (raw == QLatin1String(names[i]))
            return static_cast<Script>(i);
    return std::nullopt;
}

}  // namespace Scripts
