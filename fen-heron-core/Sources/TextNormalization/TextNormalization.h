#pragma once

#include <QString>

// Unicode normal forms through ICU, so every caller of the package composes
// text the same way whatever Qt's own tables say.
namespace TextNormalization {

// Compatibility decomposition followed by canonical composition (NFKC).
QString nfkc(const QString& text);
// Canonical composition (NFC).
QString nfc(const QString& text);

}  // namespace TextNormalization
