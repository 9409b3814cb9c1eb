#pragma once

#include "Match.h"
#include "RegexEngine.h"
#include "UTF16Match.h"

#include <QString>

#include <optional>
#include <vector>

namespace Regex {

// An immutable compiled expression (ICU syntax, UTF-16 offsets). Copies share
// the compiled engine; any number of threads may search with one pattern.
class Pattern {
public:
    explicit Pattern(const QString& pattern);  // throws RegexError

    // The same source compiled with or without case folding; a failed
    // recompilation keeps this pattern as it is.
    Pattern ignoresCase(bool flag) const;

    const QString& pattern() const { return m_pattern; }
    bool caseInsensitive() const { return m_caseInsensitive; }

    std::optional<Match> firstMatch(const QString& text) const;
    std::vector<Match> matches(const QString& text) const;
    std::optional<Match> wholeMatch(const QString& text) const;
    std::optional<Match> prefixMatch(const QString& text) const;
    bool contains(const QString& text) const;
    std::optional<UTF16Match> firstUTF16Match(const QString& text) const;
    std::vector<UTF16Match> utf16Matches(const QString& text) const;

private:
    Pattern(QString pattern, bool caseInsensitive, RegexEngine engine);
    std::optional<Match> anchored(const QString& prefix, const QString& suffix, const QString& text) const;

    QString m_pattern;
    bool m_caseInsensitive = false;
    RegexEngine m_engine;
};

}  // namespace Regex
