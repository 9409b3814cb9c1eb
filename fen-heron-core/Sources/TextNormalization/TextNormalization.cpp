#include "TextNormalization.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace TextNormalization {

namespace {

QString normalize(const icu::Normalizer2* normalizer, const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    if (!normalizer)
        return text;
    const icu::UnicodeString input(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    if (normalizer->isNormalized(input, status) && U_SUCCESS(status))
        return text;
    status = U_ZERO_ERROR;
    const icu::UnicodeString output = normalizer->normalize(input, status);
    if (U_FAILURE(status))
        return text;
    return QString(reinterpret_cast<const QChar*>(output.getBuffer()), output.length());
}

}  // namespace

QString nfkc(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalize(icu::Normalizer2::getNFKCInstance(status), text);
}

QString nfc(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    return normalize(icu::Normalizer2::getNFCInstance(status), text);
}

}  // namespace TextNormalization
