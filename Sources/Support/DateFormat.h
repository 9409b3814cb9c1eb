#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

// ISO 8601 internet date-times in UTC, as the journal, heartbeat and front
// matter write them.
namespace Iso8601 {

enum class Fraction { None, Milliseconds };

// "2025-03-04T09:10:11Z", or "2025-03-04T09:10:11.123Z" with milliseconds.
QString format(const QDateTime& moment, Fraction fraction = Fraction::None);

// Reads "yyyy-MM-ddTHH:mm:ss" with "Z" or a "+hh:mm" offset. Fractional
// seconds are accepted only when asked for, like the system's formatter with
// its default options.
std::optional<QDateTime> parse(const QString& text, Fraction fraction = Fraction::None);

}  // namespace Iso8601

// Fixed-format dates with the conventions of the "en_US_POSIX" locale (English
// month and day names, Gregorian calendar) in the local time zone unless a
// zone is given. Patterns are Unicode date patterns: "yyyy-MM-dd HHmm",
// "MMMM d, yyyy", "EEE", quoted literals as 'T'.
namespace FixedDate {

QString format(const QDateTime& moment, const QString& pattern,
               const QTimeZone& zone = QTimeZone::systemTimeZone());
std::optional<QDateTime> parse(const QString& text, const QString& pattern,
                               const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace FixedDate
