#include "OllamaPullProgress.h"

#include <algorithm>

std::optional<double> OllamaPullProgress::fraction() const {
    if (total == 0) return std::nullopt;
    return std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
}

QString OllamaPullProgress::gb(quint64 bytes) {
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib >= 1) return QString::asprintf("%.1f GB", gib);
    return QString::asprintf("%.0f MB", static_cast<double>(bytes) / 1048576.0);
}

QString OllamaPullProgress::line() const {
    switch (phase) {
    case Phase::Preparing: return QStringLiteral("preparing");
    case Phase::Downloading:
        if (total == 0) return QStringLiteral("downloading");
        return gb(completed) + QStringLiteral(" of ") + gb(total) + QStringLiteral(" (") +
               QString::number(static_cast<int>(*fraction() * 100)) + QStringLiteral("%)");
    case Phase::Finishing: return QStringLiteral("finishing");
    case Phase::Done: return QStringLiteral("ready");
    case Phase::Failed: break;
    }
    return QStringLiteral("failed: ") + message;
}
