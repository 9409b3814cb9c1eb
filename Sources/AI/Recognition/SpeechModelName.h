#pragma once

#include <QString>

// A speech model as the owner knows it from the pickers, never by its tag:
// "Whisper large-v3 turbo" for "large-v3-v20240930_626MB", "Parakeet v3" for
// "parakeet-tdt-0.6b-v3", "Whisper small" for "small".
namespace SpeechModelName {
QString of(const QString& tag);
}
