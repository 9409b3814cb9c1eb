#include "EngineMode.h"

#include "EngineSwitch.h"
#include "RawValue.h"

namespace {
const QString kEngineModeCustomKey = QStringLiteral("engineModeCustom");
}

QString EngineMode::rawValue(Value mode) {
    switch (mode) {
    case Cloud: return QStringLiteral("cloud");
    case Byok: return QStringLiteral("byok");
    case Custom: return QStringLiteral("custom");
    case Local: break;
    }
    return QStringLiteral("local");
}

std::optional<EngineMode::Value> EngineMode::fromRawValue(const QString& text) {
    return caseWithRawValue(all, &EngineMode::rawValue, text);
}

QString EngineMode::label(Value mode) {
    switch (mode) {
    case Cloud: return QStringLiteral("Cloud");
    case Byok: return QStringLiteral("BYOK");
    case Custom: return QStringLiteral("Custom");
    case Local: break;
    }
    return QStringLiteral("Local");
}

QString EngineMode::caption(Value mode) {
    switch (mode) {
    case Cloud: return QStringLiteral("hosted by Quillory, fixed price, no setup. Coming after the API week");
    case Byok: return QStringLiteral("your own ElevenLabs and OpenRouter keys");
    case Custom: return QStringLiteral("pick per stage");
    case Local: break;
    }
    return QStringLiteral("free, nothing leaves this computer");
}

bool EngineMode::isSelectable(Value mode) { return mode != Cloud; }

QString EngineMode::radioLabel(Value mode) {
    return isSelectable(mode) ? label(mode) : label(mode) + QStringLiteral(" (coming soon)");
}

std::optional<EngineModePreset> EngineMode::preset(Value mode) {
    switch (mode) {
    case Local:
        return EngineModePreset{QStringLiteral("parakeet"), QStringLiteral("local"), QStringLiteral("ollama"),
                                QStringLiteral("llama")};
    case Byok:
        return EngineModePreset{QStringLiteral("scribe"), QStringLiteral("scribe"), QStringLiteral("openrouter"),
                                QStringLiteral("llama")};
    case Cloud:
    case Custom: break;
    }
    return std::nullopt;
}

bool EngineMode::hasOverride(const Env& env) {
    for (const EngineSwitch& stage : EngineSwitch::stages()) {
        if (stage.override(env)) return true;
    }
    return false;
}

bool EngineMode::customFlag(const Settings& defaults) { return defaults.boolean(kEngineModeCustomKey, false); }

EngineModePreset EngineMode::storedValues(const Settings& defaults) {
    return {EngineSwitch::dictationASR().selection(defaults), EngineSwitch::callASR().selection(defaults),
            EngineSwitch::analysis().selection(defaults), EngineSwitch::cleanup().selection(defaults)};
}

EngineMode::Value EngineMode::derive(const Env& env, const Settings& defaults) {
    if (hasOverride(env) || customFlag(defaults)) return Custom;
    const EngineModePreset stored = storedValues(defaults);
    for (const Value mode : {Local, Byok}) {
        if (preset(mode) == stored) return mode;
    }
    return Custom;
}

void EngineMode::apply(Value mode, const Settings& defaults) {
    if (mode == Cloud) return;
    if (mode == Custom) {
        defaults.set(kEngineModeCustomKey, true);
        return;
    }
    defaults.set(kEngineModeCustomKey, false);
    for (const auto& [key, value] : preset(mode)->byDefaultsKey()) defaults.set(key, value);
}
