#include "OllamaPullProgress.h"

#include "ByteSize.h"

#include <algorithm>

std::optional<double> OllamaPullProgress::fraction() const {
    if (total == 0) return std::nullopt;
    return std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
}

QString OllamaPullProgress::line() const {
    switch (phase) {
    case Phase::Preparing: return QStringLiteral("preparing");
    case Phase::Downloading:
        if (total == 0) return QStringLiteral("downloading");
        return ByteSize::text(qint64(completed)) + QStringLiteral(" of ") + ByteSize::text(qint64(total)) + QStringLiteral(" (") +
               QString::number(static_cast<int>(*fraction() * 100)) + QStringLiteral("%)");
    case Phase::Finishing: return QStringLiteral("finishing");
    case Phase::Done: return QStringLiteral("ready");
    case Phase::Failed: break;
    }
    return QStringLiteral("failed: ") + message;
}
