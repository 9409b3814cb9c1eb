#pragma once

#include <QString>
#include <array>
#include <optional>

// The cloud services that need the owner's own API key; the raw value is the
// key's account name in the secret store.
struct CloudProvider {
    enum Value { OpenRouter, ElevenLabs };

    static constexpr std::array<Value, 2> all{OpenRouter, ElevenLabs};
    static QString rawValue(Value provider);
    static std::optional<Value> fromRawValue(const QString& text);
};
