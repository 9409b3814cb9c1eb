#pragma once

#include <QJsonObject>
#include <QString>
#include <cmath>
#include <optional>

// The event journal: one compact JSON row per event with sorted keys ("ts",
// "event" and the event's fields), appended to "capture-journal.jsonl" in the
// configuration folder. Appending never fails the caller; the program reads
// the journal back only to tell whether a row of work a kill cut short was
// written (`holds`).
namespace CaptureJournal {

QString defaultURL();

// Fields named "ts" or "event" replace the journal's own. A value that is not
// finite is written as null and the rest of the row is kept.
void append(const QString& event, const QJsonObject& fields = {},
            const std::optional<QString>& to = std::nullopt);

// Whether a row of that event carries `value` under `key`.
bool holds(const QString& event, const QString& key, const QString& value,
           const std::optional<QString>& in = std::nullopt);

// Journal rows carry seconds and levels rounded to a few decimals.
inline double rounded(double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

// The row as it would be written, without the line feed.
QByteArray row(const QString& event, const QJsonObject& fields, const QDateTime& now);

}  // namespace CaptureJournal
