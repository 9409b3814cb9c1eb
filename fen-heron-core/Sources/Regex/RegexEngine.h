#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace Regex {

// A compile failure of the engine, carried unchanged: the ICU error name and
// where in the source it was found.
class RegexError : public std::runtime_error {
public:
    RegexError(const QString& source, const QString& errorName, int offset);
    QString source() const { return m_source; }
    QString errorName() const { return m_errorName; }
    int offset() const { return m_offset; }

private:
    QString m_source;
    QString m_errorName;
    int m_offset;
};

// Where one group matched, in UTF-16 offsets of the searched text.
struct GroupSpan {
    qsizetype start = 0;
    qsizetype end = 0;
    friend bool operator==(const GroupSpan&, const GroupSpan&) = default;
};
using GroupSpans = std::vector<std::optional<GroupSpan>>;

// The compiled ICU expression. The compiled pattern is immutable and shared by
// copies; each search makes its own matcher, so one engine serves any number
// of threads.
class RegexEngine {
public:
    RegexEngine(const QString& source, bool caseInsensitive);  // throws RegexError

    std::vector<GroupSpans> matches(const QString& text, bool firstOnly) const;

private:
    std::shared_ptr<const icu::RegexPattern> m_regex;
};

}  // namespace Regex
