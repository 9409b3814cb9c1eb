#include "AsrPreload.h"

#include "Log.h"
#include "ParakeetRecognizer.h"
#include "Settings.h"

#include <mutex>
#include <thread>
#include <utility>

namespace AsrPreload {
namespace {
struct PreloadState {
    std::mutex lock;
    std::optional<int> observer;
    std::optional<QString> lastTag;
    std::function<bool(AsrWarmUpLane)> isCached = [](AsrWarmUpLane lane) {
        return ParakeetRecognizer::isCached(lane == AsrWarmUpLane::v3 ? ParakeetRecognizer::Version::v3
                                                                      : ParakeetRecognizer::Version::v2);
    };
};
PreloadState& preloadState() {
    static PreloadState state;
    return state;
}
}  // namespace

std::function<bool(AsrWarmUpLane)> isCached() {
    std::lock_guard lock(preloadState().lock);
    return preloadState().isCached;
}

void setIsCached(std::function<bool(AsrWarmUpLane)> test) {
    std::lock_guard lock(preloadState().lock);
    preloadState().isCached = std::move(test);
}

std::optional<QString> tagIfChanged(const std::optional<QString>& previous, const QString& current) {
    if (previous && *previous == current) return std::nullopt;
    return current;
}

std::vector<AsrWarmUpLane> lanes(const QString& tag, const std::function<bool(AsrWarmUpLane)>& isOnDisk) {
    return AsrLanes::onDisk(tag, isOnDisk);
}

void preload(const QString& tag, const PreloadLanes& preloadLanes) {
    std::function<bool(AsrWarmUpLane)> onDisk;
    {
        std::lock_guard lock(preloadState().lock);
        const std::optional<QString> changed = tagIfChanged(preloadState().lastTag, tag);
        if (!changed) return;
        preloadState().lastTag = *changed;
        onDisk = preloadState().isCached;
    }
    if (lanes(tag, onDisk).empty()) return;
    std::thread([tag, onDisk, preloadLanes] {
        for (const auto& [lane, ms] : preloadLanes(tag, onDisk))
            Log::line(QStringLiteral("parakeet %1 lane preloaded in %2ms").arg(rawValue(lane)).arg(ms));
    }).detach();
}

void start(const std::function<QString()>& currentTag, const PreloadLanes& preloadLanes) {
    preload(currentTag(), preloadLanes);
    std::lock_guard lock(preloadState().lock);
    if (preloadState().observer) return;
    preloadState().observer =
        Settings::observe([currentTag, preloadLanes](const QString&) { preload(currentTag(), preloadLanes); });
}

void reset() {
    std::optional<int> observer;
    {
        std::lock_guard lock(preloadState().lock);
        preloadState().lastTag.reset();
        observer = std::exchange(preloadState().observer, std::nullopt);
    }
    if (observer) Settings::stopObserving(*observer);
}

}  // namespace AsrPreload
