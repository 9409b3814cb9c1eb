#include "OSFloor.h"

#include "HostPlatform.h"

const OSFloor& OSFloor::packageFloor() {
    static const OSFloor floor{16, 13, 16, 1, 9};
    return floor;
}

const OSFloor& OSFloor::multifunction() {
    static const OSFloor floor{18, 15, 18, 2, 11};
    return floor;
}

const OSFloor& OSFloor::mlx() {
    static const OSFloor floor{17, 14, 17, 1, 11};
    return floor;
}

bool OSFloor::isSatisfiedHere() const {
    if (const auto major = HostPlatform::macOSMajor())
        return *major >= macOS;
    return true;
}

std::optional<QString> OSFloor::unmetReason(const QString& what) const {
    if (isSatisfiedHere())
        return std::nullopt;
    return QStringLiteral("%1 needs iOS %2 / macOS %3 / tvOS %4 / visionOS %5 / watchOS %6; this system is older")
        .arg(what)
        .arg(iOS)
        .arg(macOS)
        .arg(tvOS)
        .arg(visionOS)
        .arg(watchOS);
}
