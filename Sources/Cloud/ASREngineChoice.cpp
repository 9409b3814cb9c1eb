#include "ASREngineChoice.h"

namespace {

ASREngineChoice::Value asrChoiceFrom(const Env& env, const QString& variable, const Settings& defaults,
                                     const QString& key) {
    return defaults
        .recognisedWithOverride(key, variable, env, [](const QString& text) { return ASREngineChoice::parse(text); })
        .value_or(ASREngineChoice::Local);
}

}  // namespace

QString ASREngineChoice::rawValue(Value value) {
    return value == Scribe ? QStringLiteral("scribe") : QStringLiteral("local");
}

std::optional<ASREngineChoice::Value> ASREngineChoice::parse(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    if (*text == QLatin1String("scribe") || *text == QLatin1String("elevenlabs")) return Scribe;
    if (*text == QLatin1String("local") || *text == QLatin1String("parakeet") || *text == QLatin1String("whisper"))
        return Local;
    return std::nullopt;
}

ASREngineChoice::Value ASREngineChoice::dictation(const Env& env, const Settings& defaults) {
    return asrChoiceFrom(env, QStringLiteral("QUILLORY_DICTATION_ASR"), defaults, QStringLiteral("dictationASR"));
}

ASREngineChoice::Value ASREngineChoice::call(const Env& env, const Settings& defaults) {
    return asrChoiceFrom(env, QStringLiteral("QUILLORY_CALL_ASR"), defaults, QStringLiteral("callASR"));
}
