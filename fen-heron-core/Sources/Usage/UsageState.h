#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What a usage client keeps across launches: when it was last active and the
// calls counted but not yet sent. Stored as "<lastActiveAt>,<carryCallCount>".
struct UsageState {
    int64_t lastActiveAt = 0;
    int64_t carryCallCount = 0;

    bool operator==(const UsageState&) const = default;

    QString toText() const;
    // Exactly two base-10 signed 64-bit numbers joined by ","; anything else is none.
    static std::optional<UsageState> parse(const QString& text);
};
