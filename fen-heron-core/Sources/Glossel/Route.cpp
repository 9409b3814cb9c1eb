#include "Route.h"

namespace Verdicts {

QString rawValue(Verdict verdict) {
    switch (verdict) {
    case Verdict::decisive: return QStringLiteral("decisive");
    case Verdict::narrowing: return QStringLiteral("narrowing");
    case Verdict::ambiguous: return QStringLiteral("ambiguous");
    }
    return {};
}

std::optional<Verdict> fromRawValue(const QString& raw) {
    for (const Verdict v : {Verdict::decisive, Verdict::narrowing, Verdict::ambiguous})
        if (rawValue(v) == raw)
            return v;
    return std::nullopt;
}

}  // namespace Verdicts
