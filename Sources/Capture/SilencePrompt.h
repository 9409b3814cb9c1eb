#pragma once

#include <QDateTime>

#include <optional>

// An open still-recording question, as the menu bar and the banner show it.
struct SilencePrompt {
    QDateTime silentSince;
    std::optional<QDateTime> autoStopAt;  // absent for a recording started by hand
    bool operator==(const SilencePrompt&) const = default;
};
