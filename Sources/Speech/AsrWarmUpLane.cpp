#include "AsrWarmUpLane.h"

QString rawValue(AsrWarmUpLane lane) { return lane == AsrWarmUpLane::v3 ? QStringLiteral("v3") : QStringLiteral("v2"); }

namespace AsrLanes {

std::vector<AsrWarmUpLane> forTag(const QString& tag) {
    if (tag == gatedTag) return {AsrWarmUpLane::v3, AsrWarmUpLane::v2};
    if (tag == v3Tag) return {AsrWarmUpLane::v3};
    return {};
}

std::vector<AsrWarmUpLane> onDisk(const QString& tag, const std::function<bool(AsrWarmUpLane)>& isOnDisk) {
    std::vector<AsrWarmUpLane> lanes;
    for (const AsrWarmUpLane lane : forTag(tag)) {
        if (isOnDisk(lane)) lanes.push_back(lane);
    }
    return lanes;
}

}  // namespace AsrLanes
