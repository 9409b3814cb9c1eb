#pragma once

#include <QString>
#include <optional>

// The case of an enumeration whose raw value equals the text exactly
// (case-sensitive), searched in the order of `all`.
template <typename Cases, typename RawValueOf>
auto caseWithRawValue(const Cases& all, RawValueOf rawValueOf, const QString& text)
    -> std::optional<typename Cases::value_type> {
    for (const auto& value : all) {
        if (rawValueOf(value) == text) return value;
    }
    return std::nullopt;
}
