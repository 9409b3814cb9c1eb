#include "AnalysisEngineChoice.h"

#include "RawValue.h"

QString AnalysisEngineChoice::rawValue(Value value) {
    switch (value) {
    case OpenRouter: return QStringLiteral("openrouter");
    case ClaudeCLI: return QStringLiteral("claudeCLI");
    case Ollama: break;
    }
    return QStringLiteral("ollama");
}

QString AnalysisEngineChoice::label(Value value) {
    switch (value) {
    case OpenRouter: return QStringLiteral("OpenRouter (Claude, cloud)");
    case ClaudeCLI: return QStringLiteral("Claude via your Claude Code subscription (cloud, this computer only)");
    case Ollama: break;
    }
    return QStringLiteral("Ollama (local, nothing leaves this computer)");
}

std::optional<AnalysisEngineChoice::Value> AnalysisEngineChoice::fromRawValue(const QString& text) {
    return caseWithRawValue(all, &AnalysisEngineChoice::rawValue, text);
}

AnalysisEngineChoice::Value AnalysisEngineChoice::current(const Env& env, const Settings& defaults) {
    return defaults
        .recognisedWithOverride(QStringLiteral("analysisEngine"), QStringLiteral("QUILLORY_ANALYSIS_ENGINE"), env,
                                &AnalysisEngineChoice::fromRawValue)
        .value_or(Ollama);
}

QString AnalysisEngineChoice::analysisModel(double speechMinutes, const Env& env) {
    if (speechMinutes > 45) {
        return env.value(QStringLiteral("QUILLORY_OPENROUTER_ANALYSIS_MODEL_LONG"))
            .value_or(QStringLiteral("anthropic/claude-opus-5"));
    }
    return env.value(QStringLiteral("QUILLORY_OPENROUTER_ANALYSIS_MODEL"))
        .value_or(QStringLiteral("anthropic/claude-sonnet-5"));
}

QString AnalysisEngineChoice::cleanupModel(const Env& env) {
    return env.value(QStringLiteral("QUILLORY_OPENROUTER_CLEANUP_MODEL"))
        .value_or(QStringLiteral("anthropic/claude-haiku-4.5"));
}
