#pragma once

#include <QMap>
#include <QString>
#include <optional>

// Front-matter values that hold a one-line JSON object of strings
// (`named_by`, `proposed_by`).
namespace FrontmatterJson {

// Nothing for an absent value, text that is not JSON, or anything but an
// object whose values are all strings.
std::optional<QMap<QString, QString>> stringObject(const std::optional<QString>& value);
// Compact, keys sorted.
QString compact(const QMap<QString, QString>& object);

}  // namespace FrontmatterJson
