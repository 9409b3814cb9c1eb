#include "CleanupEngine.h"

#include "RawValue.h"

QString CleanupEngine::rawValue(Value value) {
    switch (value) {
    case Ollama: return QStringLiteral("ollama");
    case OpenRouter: return QStringLiteral("openrouter");
    case Off: return QStringLiteral("off");
    case Llama: break;
    }
    return QStringLiteral("llama");
}

std::optional<CleanupEngine::Value> CleanupEngine::fromRawValue(const QString& text) {
    return caseWithRawValue(all, &CleanupEngine::rawValue, text);
}

CleanupEngine::Value CleanupEngine::current(const Env& env, const Settings& defaults) {
    return defaults
        .recognisedWithOverride(QStringLiteral("cleanupEngine"), QStringLiteral("QUILLORY_CLEANUP_ENGINE"), env,
                                &CleanupEngine::fromRawValue)
        .value_or(Llama);
}
