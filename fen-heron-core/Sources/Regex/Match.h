#pragma once

#include "RegexEngine.h"

#include <QString>

#include <optional>
#include <vector>

namespace Regex {

class UTF16Match;

// A half-open range of positions in the searched text. QString positions are
// UTF-16 offsets, so a range may fall inside one user-perceived character.
struct TextRange {
    qsizetype lower = 0;
    qsizetype upper = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One search result: capture 0 is the whole match, capture k group k.
class Match {
public:
    struct Capture {
        std::optional<TextRange> range;    // absent for a group that took no part
        std::optional<QString> substring;  // absent together with range
    };

    Match(const QString& text, const GroupSpans& groups);

    const std::vector<Capture>& captures() const { return m_captures; }
    TextRange range() const { return *m_captures.front().range; }
    QString substring() const { return *m_captures.front().substring; }
    qsizetype count() const { return static_cast<qsizetype>(m_captures.size()); }
    Capture operator[](qsizetype k) const;

    UTF16Match utf16Offsets(const QString& text) const;

private:
    std::vector<Capture> m_captures;
};

}  // namespace Regex
