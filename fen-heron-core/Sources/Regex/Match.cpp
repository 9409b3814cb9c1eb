#include "Match.h"

#include "UTF16Match.h"

namespace Regex {

Match::Match(const QString& text, const GroupSpans& groups) {
    m_captures.reserve(groups.size());
    for (const auto& span : groups) {
        if (!span) {
            m_captures.push_back(Capture{});
            continue;
        }
        m_captures.push_back(Capture{TextRange{span->start, span->end}, text.mid(span->start, span->end - span->start)});
    }
}

Match::Capture Match::operator[](qsizetype k) const {
    if (k < 0 || k >= count())
        return Capture{};
    return m_captures[static_cast<size_t>(k)];
}

UTF16Match Match::utf16Offsets(const QString& text) const { return UTF16Match(*this, text); }

}  // namespace Regex
