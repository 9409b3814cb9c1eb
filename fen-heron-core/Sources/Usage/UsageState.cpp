#include "UsageState.h"

#include <limits>

namespace {

// An optional sign, then only digits, within range.
std::optional<int64_t> parseStrictInt64(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range is one larger.
    int64_t value = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = int(c - u'0');
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

}  // namespace

QString UsageState::toText() const {
    return QString::number(lastActiveAt) + QLatin1Char(',') + QString::number(carryCallCount);
}

std::optional<UsageState> UsageState::parse(const QString& text) {
    const QStringList pieces = text.split(QLatin1Char(','));
    if (pieces.size() != 2)
        return std::nullopt;
    const auto first = parseStrictInt64(pieces[0]);
    const auto second = parseStrictInt64(pieces[1]);
    if (!first || !second)
        return std::nullopt;
    return UsageState{*first, *second};
}
