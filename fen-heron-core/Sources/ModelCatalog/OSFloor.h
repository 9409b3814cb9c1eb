#pragma once

#include <QString>

#include <optional>

// The oldest operating-system majors a model supports. On Linux every floor
// is met; a test that emulates macOS is held to the macOS number.
struct OSFloor {
    int iOS = 0;
    int macOS = 0;
    int tvOS = 0;
    int visionOS = 0;
    int watchOS = 0;

    static const OSFloor& packageFloor();
    static const OSFloor& multifunction();
    static const OSFloor& mlx();

    bool isSatisfiedHere() const;
    // A readable reason naming `what`, or nothing when the floor is met.
    std::optional<QString> unmetReason(const QString& what) const;

    bool operator==(const OSFloor&) const = default;
};
