#pragma once

#include "EngineModePreset.h"
#include "Env.h"
#include "Settings.h"

#include <QString>
#include <array>
#include <optional>

// The settings' engine mode: all four stages at once (Local, BYOK), or each
// on its own (Custom). Cloud is shown but cannot be chosen yet. The mode is
// never stored; it is derived from the stage keys and "engineModeCustom".
struct EngineMode {
    enum Value { Local, Cloud, Byok, Custom };

    static constexpr std::array<Value, 4> all{Local, Cloud, Byok, Custom};
    static QString rawValue(Value mode);  // also its id
    static std::optional<Value> fromRawValue(const QString& text);
    static QString label(Value mode);
    static QString caption(Value mode);
    static bool isSelectable(Value mode);
    // The label, with " (coming soon)" for a mode that cannot be chosen.
    static QString radioLabel(Value mode);

    static std::optional<EngineModePreset> preset(Value mode);

    // Custom while an environment variable pins a stage or the owner chose
    // Custom; otherwise the mode whose preset equals the stored selections,
    // else Custom. Cloud is never derived.
    static Value derive(const Env& env, const Settings& defaults);
    // Cloud: nothing. Custom: sets "engineModeCustom". Local, BYOK: clears it
    // and writes the preset.
    static void apply(Value mode, const Settings& defaults);

    static bool hasOverride(const Env& env);
    static bool customFlag(const Settings& defaults);
    // The selection of each stage's switch.
    static EngineModePreset storedValues(const Settings& defaults);
};
