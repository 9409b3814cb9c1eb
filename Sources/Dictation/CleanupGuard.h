#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// Whether a cleanup engine's answer is still faithful to what was said, and
// the text measures that decide it. Pure.
namespace DictationCleanup {

enum class GuardReason { empty, lengthRatioLow, lengthRatioHigh, noWords, wordOverlap, alphabet, negationLost,
                         numberLost, rewrote };

// The reason's text in the journal and the logs ("length_ratio_low", ...).
QString guardReasonText(GuardReason reason);

inline constexpr double kMaxLengthRatio = 1.15;

std::optional<GuardReason> guardReason(const QString& raw, const QString& cleaned, double minRatio);
// The answer's words are a subsequence of the input's.
bool isDeleteOnly(const QString& raw, const QString& cleaned);
bool preservesNumericFacts(const QString& raw, const QString& cleaned);

QStringList words(const QString& text);
QSet<QString> alphabets(const QString& text);
bool carriesNonLatinScript(const QString& text);
int negationCount(const QString& text);
QSet<QString> numericFacts(const QString& text);

}  // namespace DictationCleanup
