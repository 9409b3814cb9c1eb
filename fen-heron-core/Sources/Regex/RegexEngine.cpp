#include "RegexEngine.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace Regex {

RegexError::RegexError(const QString& source, const QString& errorName, int offset)
    : std::runtime_error(QStringLiteral("invalid regular expression \"%1\": %2 at offset %3")
                             .arg(source, errorName)
                             .arg(offset)
                             .toStdString()),
      m_source(source),
      m_errorName(errorName),
      m_offset(offset) {}

namespace {

icu::UnicodeString aliasOf(const QString& text) {
    // Read-only alias: no copy of the searched text.
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

GroupSpans groups(const icu::RegexMatcher& matcher) {
    GroupSpans spans;
    const int32_t count = matcher.groupCount() + 1;
    spans.reserve(static_cast<size_t>(count));
    for (int32_t g = 0; g < count; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || start < 0)
            spans.emplace_back(std::nullopt);
        else
            spans.emplace_back(GroupSpan{start, end});
    }
    return spans;
}

}  // namespace

RegexEngine::RegexEngine(const QString& source, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString pattern(reinterpret_cast<const char16_t*>(source.utf16()),
                                     static_cast<int32_t>(source.size()));
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(pattern, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled)
        throw RegexError(source, QString::fromLatin1(u_errorName(status)), parseError.offset);
    m_regex = std::move(compiled);
}

std::vector<GroupSpans> RegexEngine::matches(const QString& text, bool firstOnly) const {
    std::vector<GroupSpans> found;
    const icu::UnicodeString input = aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_regex->matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        return found;
    while (matcher->find(status) && U_SUCCESS(status)) {
        found.push_back(groups(*matcher));
        if (firstOnly)
            break;
    }
    return found;
}

}  // namespace Regex
