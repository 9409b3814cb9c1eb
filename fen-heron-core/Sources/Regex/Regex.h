#pragma once

#include "Pattern.h"

#include <QString>

#include <source_location>

namespace Regex {

// Compiles source, then applies the case flag; only the first compilation can throw.
Pattern regex(const QString& source, bool ignoresCase = false);

// For fixed sources written in the program: one that does not compile is a
// programming error and stops the program with its location.
Pattern rx(const QString& source, bool ci = false, std::source_location where = std::source_location::current());

// The text-first forms of the searches.
inline std::optional<Match> firstMatch(const QString& text, const Pattern& p) { return p.firstMatch(text); }
inline std::vector<Match> matches(const QString& text, const Pattern& p) { return p.matches(text); }
inline std::optional<Match> wholeMatch(const QString& text, const Pattern& p) { return p.wholeMatch(text); }
inline std::optional<Match> prefixMatch(const QString& text, const Pattern& p) { return p.prefixMatch(text); }
inline bool contains(const QString& text, const Pattern& p) { return p.contains(text); }

}  // namespace Regex
