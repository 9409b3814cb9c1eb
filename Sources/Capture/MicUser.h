#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A process that records from a microphone right now.
struct MicUser {
    int32_t pid = 0;
    // The application's id as the audio server reports it (kept even when empty).
    std::optional<QString> bundleID;
    // The executable's path; only for a process without a usable id.
    std::optional<QString> execPath;

    // What the detector compares users by: the id, else the path, else "?".
    QString identity() const {
        if (bundleID) return *bundleID;
        if (execPath) return *execPath;
        return QStringLiteral("?");
    }
    bool operator==(const MicUser&) const = default;
};
