#include "Reliability.h"

namespace Reliabilities {

QString rawValue(Reliability reliability) {
    switch (reliability) {
    case Reliability::confident: return QStringLiteral("confident");
    case Reliability::likely: return QStringLiteral("likely");
    case Reliability::tentative: return QStringLiteral("tentative");
    case Reliability::empty: return QStringLiteral("empty");
    }
    return {};
}

std::optional<Reliability> fromRawValue(const QString& raw) {
    for (const Reliability r : {Reliability::confident, Reliability::likely, Reliability::tentative, Reliability::empty})
        if (rawValue(r) == raw)
            return r;
    return std::nullopt;
}

}  // namespace Reliabilities
