#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

// The one JSON writer of the project. Both styles sort object keys by UTF-16
// code unit and print integral numbers without a fraction.
//  - compact: no white space, "/" escaped as "\/" (journal, heartbeat, wire bodies)
//  - pretty: two-space indent, " : " between key and value, "/" left as is
//    (configuration files)
// A number that is not finite is written as null, so a row always stays JSON.
namespace JsonWriter {

enum class Style { Compact, Pretty };

QByteArray write(const QJsonValue& value, Style style);
inline QByteArray compact(const QJsonValue& value) { return write(value, Style::Compact); }
inline QByteArray pretty(const QJsonValue& value) { return write(value, Style::Pretty); }

// Shortest text that reads back as the same double ("0.1", "3", "1e-07").
QByteArray number(double value);

}  // namespace JsonWriter
