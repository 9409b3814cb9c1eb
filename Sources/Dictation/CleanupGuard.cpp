#include "CleanupGuard.h"

#include "TextChars.h"

#include <QRegularExpression>
#include <unicode/uchar.h>

namespace DictationCleanup {
namespace {

const QSet<QString>& negationWords() {
    static const QSet<QString> s = TextChars::wordSet({"not", "never", "cannot", "nie", "ani", "nigdy", "bez", "żaden",
                                                       "żadna", "żadne", "żadnych", "żadnego"});
    return s;
}

QString scriptOf(char32_t c) {
    if (c < 0x0250) return QStringLiteral("latin");
    if ((c >= 0x0370 && c <= 0x03FF) || (c >= 0x1F00 && c <= 0x1FFF)) return QStringLiteral("greek");
    if (c >= 0x0400 && c <= 0x052F) return QStringLiteral("cyrillic");
    if (c >= 0x0590 && c <= 0x05FF) return QStringLiteral("hebrew");
    if (c >= 0x0600 && c <= 0x06FF) return QStringLiteral("arabic");
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) return QStringLiteral("cjk");
    return QStringLiteral("other");
}

}  // namespace

QString guardReasonText(GuardReason reason) {
    switch (reason) {
    case GuardReason::empty: return QStringLiteral("empty");
    case GuardReason::lengthRatioLow: return QStringLiteral("length_ratio_low");
    case GuardReason::lengthRatioHigh: return QStringLiteral("length_ratio_high");
    case GuardReason::noWords: return QStringLiteral("no_words");
    case GuardReason::wordOverlap: return QStringLiteral("word_overlap");
    case GuardReason::alphabet: return QStringLiteral("alphabet");
    case GuardReason::negationLost: return QStringLiteral("negation_lost");
    case GuardReason::numberLost: return QStringLiteral("number_lost");
    case GuardReason::rewrote: return QStringLiteral("rewrote");
    }
    return {};
}

QStringList words(const QString& text) {
    const QString lower = text.toLower();
    QStringList out;
    qsizetype start = -1;
    const std::vector<TextChars::Char> chars = TextChars::split(lower);
    for (size_t k = 0; k <= chars.size(); ++k) {
        const bool wordChar = k < chars.size() && TextChars::isLetterOrNumber(chars[k].first);
        if (wordChar && start < 0) start = chars[k].start;
        if (!wordChar && start >= 0) {
            out.append(lower.mid(start, (k < chars.size() ? chars[k].start : lower.size()) - start));
            start = -1;
        }
    }
    return out;
}

QSet<QString> alphabets(const QString& text) {
    QSet<QString> out;
    for (char32_t c : TextChars::codePoints(text))
        if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) out.insert(scriptOf(c));
    return out;
}

bool carriesNonLatinScript(const QString& text) {
    static const QSet<QString> nonLatin = {QStringLiteral("greek"), QStringLiteral("cyrillic"), QStringLiteral("hebrew"),
                                           QStringLiteral("arabic"), QStringLiteral("cjk"), QStringLiteral("other")};
    return alphabets(text).intersects(nonLatin);
}

int negationCount(const QString& text) {
    QString lower = text.toLower();
    lower.replace(QChar(0x2019), QLatin1Char('\''));
    int count = 0;
    QString previous;
    bool hasPrevious = false;
    qsizetype start = -1;
    const std::vector<TextChars::Char> chars = TextChars::split(lower);
    for (size_t k = 0; k <= chars.size(); ++k) {
        const bool tokenChar =
            k < chars.size() && (TextChars::isLetterOrNumber(chars[k].first) || chars[k].first == '\'');
        if (tokenChar && start < 0) start = chars[k].start;
        if (!tokenChar && start >= 0) {
            const QString token = lower.mid(start, (k < chars.size() ? chars[k].start : lower.size()) - start);
            const bool negation = negationWords().contains(token) || token.endsWith(QLatin1String("n't"));
            if (negation && !(hasPrevious && token == previous)) ++count;
            previous = token;
            hasPrevious = true;
            start = -1;
        }
    }
    return count;
}

QSet<QString> numericFacts(const QString& text) {
    static const QRegularExpression re(QStringLiteral("\\p{N}+(?:[.,]\\p{N}+)*"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QSet<QString> out;
    if (!re.isValid()) return out;
    QRegularExpressionMatchIterator it = re.globalMatch(text);
    while (it.hasNext()) {
        const QString match = it.next().captured();
        QString digits;
        for (char32_t c : TextChars::codePoints(match))
            if (TextChars::isNumber(c)) digits += QString::fromUcs4(&c, 1);
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
        if (!digits.isEmpty()) out.insert(digits);
    }
    return out;
}

bool isDeleteOnly(const QString& raw, const QString& cleaned) {
    const QStringList input = words(raw);
    qsizetype at = 0;
    for (const QString& w : words(cleaned)) {
        while (at < input.size() && input[at] != w) ++at;
        if (at == input.size()) return false;
        ++at;
    }
    return true;
}

bool preservesNumericFacts(const QString& raw, const QString& cleaned) {
    return numericFacts(cleaned).contains(numericFacts(raw));
}

std::optional<GuardReason> guardReason(const QString& rawText, const QString& cleanedText, double minRatio) {
    const QString raw = rawText.trimmed();
    const QString cleaned = cleanedText.trimmed();
    if (raw.isEmpty() || cleaned.isEmpty()) return GuardReason::empty;

    const double ratio = double(TextChars::count(cleaned)) / double(TextChars::count(raw));
    if (ratio < minRatio) return GuardReason::lengthRatioLow;
    if (ratio > kMaxLengthRatio) return GuardReason::lengthRatioHigh;

    const QStringList answerWords = words(cleaned);
    if (answerWords.isEmpty()) return GuardReason::noWords;
    const QStringList inputList = words(raw);
    const QSet<QString> inputWords(inputList.begin(), inputList.end());
    qsizetype kept = 0;
    for (const QString& w : answerWords)
        if (inputWords.contains(w)) ++kept;
    if (double(kept) / double(answerWords.size()) < 0.9) return GuardReason::wordOverlap;

    if (!alphabets(raw).contains(alphabets(cleaned))) return GuardReason::alphabet;
    if (negationCount(cleaned) < negationCount(raw)) return GuardReason::negationLost;
    if (!preservesNumericFacts(raw, cleaned)) return GuardReason::numberLost;
    return std::nullopt;
}

}  // namespace DictationCleanup
