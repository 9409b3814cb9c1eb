#include "UTF16Match.h"

#include "Match.h"

namespace Regex {

UTF16Match::UTF16Match(const Match& match, const QString& /*text*/) {
    m_captures.reserve(match.captures().size());
    for (const auto& capture : match.captures()) {
        if (!capture.range) {
            m_captures.push_back(Capture{});
            continue;
        }
        // Positions in a QString already are UTF-16 offsets of that text.
        m_captures.push_back(Capture{Range{capture.range->lower, capture.range->upper}, capture.substring});
    }
}

UTF16Match::Capture UTF16Match::operator[](qsizetype k) const {
    if (k < 0 || k >= count())
        return Capture{};
    return m_captures[static_cast<size_t>(k)];
}

}  // namespace Regex
