#pragma once

#include <QString>

// The local engine family of a dictation model tag.
enum class DictationEngine { parakeet, whisper };

inline QString rawValue(DictationEngine engine) {
    return engine == DictationEngine::parakeet ? QStringLiteral("parakeet") : QStringLiteral("whisper");
}
