#include "Pattern.h"

namespace Regex {

Pattern::Pattern(const QString& pattern) : Pattern(pattern, false, RegexEngine(pattern, false)) {}

Pattern::Pattern(QString pattern, bool caseInsensitive, RegexEngine engine)
    : m_pattern(std::move(pattern)), m_caseInsensitive(caseInsensitive), m_engine(std::move(engine)) {}

Pattern Pattern::ignoresCase(bool flag) const {
    try {
        return Pattern(m_pattern, flag, RegexEngine(m_pattern, flag));
    } catch (const RegexError&) {
        return *this;
    }
}

std::optional<Match> Pattern::firstMatch(const QString& text) const {
    const auto found = m_engine.matches(text, true);
    if (found.empty())
        return std::nullopt;
    return Match(text, found.front());
}

std::vector<Match> Pattern::matches(const QString& text) const {
    std::vector<Match> result;
    for (const auto& groups : m_engine.matches(text, false))
        result.emplace_back(text, groups);
    return result;
}

std::optional<Match> Pattern::anchored(const QString& prefix, const QString& suffix, const QString& text) const {
    try {
        const RegexEngine engine(prefix + m_pattern + suffix, m_caseInsensitive);
        const auto found = engine.matches(text, true);
        if (found.empty())
            return std::nullopt;
        return Match(text, found.front());
    } catch (const RegexError&) {
        return std::nullopt;
    }
}

std::optional<Match> Pattern::wholeMatch(const QString& text) const {
    auto match = anchored(QStringLiteral("^(?:"), QStringLiteral(")$"), text);
    // "$" also matches before a final line break; a whole match ends at the end.
    if (match && match->range().upper != text.size())
        return std::nullopt;
    return match;
}

std::optional<Match> Pattern::prefixMatch(const QString& text) const {
    return anchored(QStringLiteral("^(?:"), QStringLiteral(")"), text);
}

bool Pattern::contains(const QString& text) const { return firstMatch(text).has_value(); }

std::optional<UTF16Match> Pattern::firstUTF16Match(const QString& text) const {
    auto match = firstMatch(text);
    if (!match)
        return std::nullopt;
    return match->utf16Offsets(text);
}

std::vector<UTF16Match> Pattern::utf16Matches(const QString& text) const {
    std::vector<UTF16Match> result;
    for (const auto& match : matches(text))
        result.push_back(match.utf16Offsets(text));
    return result;
}

}  // namespace Regex
