#pragma once

#include <QString>

#include <optional>

// How far a detection can be trusted; callers map the raw strings.
enum class Reliability { confident, likely, tentative, empty };

namespace Reliabilities {
QString rawValue(Reliability reliability);
std::optional<Reliability> fromRawValue(const QString& raw);
}  // namespace Reliabilities
