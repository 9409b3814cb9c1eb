#include "OllamaPullProgress.h"

#include "ByteSize.h"

#include <algorithm>
#include <limits>

std::optional<double> OllamaPullProgress::fraction() const {
    if (total == 0) return std::nullopt;
    return std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
}

QString OllamaPullProgress::gb(quint64 bytes) {
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib >= 1) return QString::number(gib, 'f', 1) + QStringLiteral(" GB");
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 0) + QStringLiteral(" MB");
}

QString OllamaPullProgress::line(Units units) const {
    const auto size = [units](quint64 bytes) {
        if (units == Units::Binary) return gb(bytes);
        return ByteSize::text(qint64(std::min<quint64>(bytes, std::numeric_limits<qint64>::max())));
    };
    switch (phase) {
    case Phase::Preparing: return QStringLiteral("preparing");
    case Phase::Downloading:
        if (total == 0) return QStringLiteral("downloading");
        return size(completed) + QStringLiteral(" of ") + size(total) + QStringLiteral(" (") +
               QString::number(static_cast<int>(*fraction() * 100)) + QStringLiteral("%)");
    case Phase::Finishing: return QStringLiteral("finishing");
    case Phase::Done: return QStringLiteral("ready");
    case Phase::Failed: break;
    }
    return QStringLiteral("failed: ") + message;
}
