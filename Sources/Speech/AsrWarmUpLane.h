#pragma once

#include <QString>

#include <functional>
#include <vector>

// The name of a decode lane: "v3", the multilingual Parakeet model, or "v2",
// the English one.
enum class AsrWarmUpLane { v3, v2 };

QString rawValue(AsrWarmUpLane lane);

namespace AsrLanes {

inline const QString v3Tag = QStringLiteral("parakeet-tdt-0.6b-v3");
inline const QString gatedTag = QStringLiteral("parakeet-tdt-0.6b-v2-gated");

// The lanes a dictation model tag uses, in order: the gated tag v3 then v2,
// the v3 tag v3 alone, any other (Whisper) tag none.
std::vector<AsrWarmUpLane> forTag(const QString& tag);
// Those of them for which `isOnDisk` holds, in the same order.
std::vector<AsrWarmUpLane> onDisk(const QString& tag, const std::function<bool(AsrWarmUpLane)>& isOnDisk);

}  // namespace AsrLanes
