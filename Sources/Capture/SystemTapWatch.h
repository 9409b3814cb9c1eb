#pragma once

#include <cstdint>
#include <optional>

// Compares the system channel with the microphone channel between health
// checks: two checks in a row where the system file stood still while the
// microphone grew ask for the system capture to be rebuilt (at most three
// times a call), after that the answer is to give up.
struct SystemTapWatch {
    enum class Verdict { fine, restart, giveUp };

    std::optional<int64_t> lastSystem;
    std::optional<int64_t> lastMic;
    int stalledChecks = 0;

    Verdict observe(int64_t systemBytes, int64_t micBytes, int restartsSoFar);
    bool operator==(const SystemTapWatch&) const = default;
};
