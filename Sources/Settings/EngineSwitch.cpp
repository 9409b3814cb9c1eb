#include "EngineSwitch.h"

#include "AnalysisEngineChoice.h"

std::optional<QString> EngineSwitch::override(const Env& env) const { return env.value(envKey); }

std::optional<QString> EngineSwitch::overrideNotice(const Env& env) const {
    const std::optional<QString> value = override(env);
    if (!value) return std::nullopt;
    return QStringLiteral("set by ") + envKey + QLatin1Char('=') + *value + QStringLiteral(" in the environment");
}

QString EngineSwitch::selection(const Settings& defaults) const {
    if (const auto stored = defaults.nonEmptyString(defaultsKey)) {
        for (const Option& option : options) {
            if (option.value == *stored) return *stored;
        }
    }
    return fallback;
}

const EngineSwitch& EngineSwitch::dictationASR() {
    static const EngineSwitch value{
        QStringLiteral("Dictation ASR"),
        QStringLiteral("What turns your held-hotkey audio into text"),
        QStringLiteral("dictationASR"),
        QStringLiteral("QUILLORY_DICTATION_ASR"),
        QStringLiteral("parakeet"),
        {{QStringLiteral("parakeet"), QStringLiteral("Parakeet (on this computer, free)")},
         {QStringLiteral("scribe"), QStringLiteral("ElevenLabs Scribe (cloud, paid)")}}};
    return value;
}

const EngineSwitch& EngineSwitch::callASR() {
    static const EngineSwitch value{
        QStringLiteral("Call ASR"),
        QStringLiteral("What transcribes each channel of a recorded call"),
        QStringLiteral("callASR"),
        QStringLiteral("QUILLORY_CALL_ASR"),
        QStringLiteral("local"),
        {{QStringLiteral("local"), QStringLiteral("Local (Parakeet + Whisper, free)")},
         {QStringLiteral("scribe"), QStringLiteral("ElevenLabs Scribe (cloud, paid)")}}};
    return value;
}

const EngineSwitch& EngineSwitch::analysis() {
    static const EngineSwitch value = [] {
        EngineSwitch s{QStringLiteral("Call analysis"),
                       QStringLiteral("What names, tags and summarizes a call after it is transcribed"),
                       QStringLiteral("analysisEngine"),
                       QStringLiteral("QUILLORY_ANALYSIS_ENGINE"),
                       QStringLiteral("ollama"),
                       {}};
        for (const AnalysisEngineChoice::Value choice : AnalysisEngineChoice::all) {
            s.options.append({AnalysisEngineChoice::rawValue(choice), AnalysisEngineChoice::label(choice)});
        }
        return s;
    }();
    return value;
}

const EngineSwitch& EngineSwitch::cleanup() {
    static const EngineSwitch value{
        QStringLiteral("Cleanup engine"),
        QStringLiteral("What removes filler and punctuates a dictation"),
        QStringLiteral("cleanupEngine"),
        QStringLiteral("QUILLORY_CLEANUP_ENGINE"),
        QStringLiteral("llama"),
        {{QStringLiteral("llama"), QStringLiteral("llama-server (tuned 0.6B, fastest)")},
         {QStringLiteral("ollama"), QStringLiteral("Ollama (qwen2.5:3b, legacy)")},
         {QStringLiteral("openrouter"), QStringLiteral("OpenRouter (Claude Haiku 4.5, cloud)")},
         {QStringLiteral("off"), QStringLiteral("Off (deterministic pre-pass only)")}}};
    return value;
}

const QList<EngineSwitch>& EngineSwitch::stages() {
    static const QList<EngineSwitch> value{dictationASR(), callASR(), analysis(), cleanup()};
    return value;
}

const QList<EngineSwitch>& EngineSwitch::customPickers() {
    static const QList<EngineSwitch> value{dictationASR(), callASR(), analysis()};
    return value;
}
