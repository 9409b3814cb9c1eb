#pragma once

#include <QString>

// Text measures the speech stages log and journal.
namespace SpeechText {

// User-perceived characters (extended grapheme clusters).
int characterCount(const QString& text);

}  // namespace SpeechText
