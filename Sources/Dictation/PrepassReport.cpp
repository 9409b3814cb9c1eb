#include "PrepassReport.h"

namespace DictationPrepass {

QString PrepassReport::text(Kind kind) {
    switch (kind) {
    case Kind::mishearing: return QStringLiteral("mishearing");
    case Kind::filler: return QStringLiteral("filler");
    case Kind::stutter: return QStringLiteral("stutter");
    case Kind::falseStart: return QStringLiteral("falseStart");
    case Kind::name: return QStringLiteral("name");
    case Kind::declensionSkip: return QStringLiteral("declension_skip");
    }
    return {};
}

std::optional<PrepassReport::Kind> PrepassReport::kind(const QString& text) {
    for (Kind k : {Kind::mishearing, Kind::filler, Kind::stutter, Kind::falseStart, Kind::name, Kind::declensionSkip})
        if (PrepassReport::text(k) == text) return k;
    return std::nullopt;
}

}  // namespace DictationPrepass
