#pragma once

#include "Script.h"

#include <QString>
#include <QStringList>

#include <optional>

enum class Verdict { decisive, narrowing, ambiguous };

namespace Verdicts {
QString rawValue(Verdict verdict);
std::optional<Verdict> fromRawValue(const QString& raw);
}  // namespace Verdicts

// The script router's answer.
struct Route {
    Verdict verdict = Verdict::ambiguous;
    QStringList candidates;        // decisive: one code; narrowing: the script's list; ambiguous: none
    std::optional<Script> script;  // for ambiguous: the dominant script, if any
    friend bool operator==(const Route&, const Route&) = default;
};
