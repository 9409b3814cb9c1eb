#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace Regex {

class Match;

// A match expressed in plain UTF-16 offsets of the text it was found in.
class UTF16Match {
public:
    struct Range {
        qsizetype lower = 0;
        qsizetype upper = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    struct Capture {
        std::optional<Range> range;
        std::optional<QString> substring;
    };

    UTF16Match(const Match& match, const QString& text);

    const std::vector<Capture>& captures() const { return m_captures; }
    Range range() const { return *m_captures.front().range; }
    QString substring() const { return *m_captures.front().substring; }
    qsizetype count() const { return static_cast<qsizetype>(m_captures.size()); }
    Capture operator[](qsizetype k) const;

private:
    std::vector<Capture> m_captures;
};

}  // namespace Regex
