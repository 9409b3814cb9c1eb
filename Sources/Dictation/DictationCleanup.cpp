#include "DictationCleanup.h"

#include "DictationPrepass.h"
#include "Log.h"
#include "SpokenNumberFormatter.h"

#include <QElapsedTimer>

namespace DictationCleanup {

QString Outcome::caseName() const {
    switch (kind) {
    case Kind::Cleaned: return QStringLiteral("cleaned");
    case Kind::Unchanged: return QStringLiteral("unchanged");
    case Kind::Rejected: return QStringLiteral("rejected");
    case Kind::Unavailable: return QStringLiteral("unavailable");
    }
    return QStringLiteral("?");
}

OutcomeReport judge(const QString& input, const QString& answer, double minLengthRatio, bool deleteOnly,
                    const QString& rejectedLine, const QString& rewroteLine) {
    if (const auto reason = guardReason(input, answer, minLengthRatio)) {
        Log::line(rejectedLine.arg(guardReasonText(*reason)));
        return {Outcome::rejected(), reason};
    }
    if (deleteOnly && !isDeleteOnly(input, answer)) {
        Log::line(rewroteLine);
        return {Outcome::rejected(), GuardReason::rewrote};
    }
    const QString trimmedAnswer = answer.trimmed();
    if (trimmedAnswer == input.trimmed()) return {Outcome::unchanged(), std::nullopt};
    return {Outcome::cleaned(trimmedAnswer), std::nullopt};
}

}  // namespace DictationCleanup
