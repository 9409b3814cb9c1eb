#include "AsrWarmUp.h"

#include <QDateTime>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace AsrWarmUp {
namespace {
std::mutex& warmUpLock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<AsrWarmUpRun>& inFlight() {
    static std::shared_ptr<AsrWarmUpRun> run;
    return run;
}
}  // namespace

std::vector<AsrWarmUpLane> lanes(const QString& tag) { return AsrLanes::forTag(tag); }

const std::vector<float>& samples() {
    static const std::vector<float> silence(8000, 0.0f);
    return silence;
}

bool sleepUnlessStopped(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    wake.wait_for(lock, stop, wait, [] { return false; });
    return !stop.stop_requested();
}

std::pair<std::shared_ptr<AsrWarmUpRun>, bool> claim() {
    std::lock_guard lock(warmUpLock());
    std::shared_ptr<AsrWarmUpRun>& current = inFlight();
    if (current && current->isLive()) return {current, false};
    current = std::make_shared<AsrWarmUpRun>();
    return {current, true};
}

int warm(const Lanes& lanes) {
    int succeeded = 0;
    for (const auto& lane : lanes) {
        if (!lane || !lane->isLoaded()) continue;
        try {
            lane->run(samples());
            ++succeeded;
        } catch (...) {
            // A failed warm-up decode only means this lane is not warmed.
        }
    }
    return succeeded;
}

void loop(const std::shared_ptr<AsrWarmUpRun>& run, const std::function<Lanes()>& lanes, double interval,
          const Sleep& sleep, std::stop_token stop) {
    while (run->isLive()) {
        const Lanes current = lanes();
        if (current.empty()) {
            run->skip();
            return;
        }
        const QDateTime started = QDateTime::currentDateTimeUtc();
        // A cycle under way when the key is released ends like any other.
        if (warm(current) == 0) {
            run->skip();
            return;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        run->record(started.msecsTo(now), now);
        if (!run->isLive()) return;
        if (!sleep(interval, stop)) return;
    }
}

std::shared_ptr<AsrWarmUpRun> fire(const QString& tag, std::function<Lanes()> loadedLanes) {
    if (lanes(tag).empty()) return nullptr;
    auto [run, isNew] = claim();
    if (!isNew) return run;
    std::stop_source task;
    std::thread([run = run, loadedLanes = std::move(loadedLanes), stop = task.get_token()] {
        loop(run, loadedLanes, 5.0, sleepUnlessStopped, stop);
    }).detach();
    run->attach(task);
    return run;
}

}  // namespace AsrWarmUp
