#include "StallTracker.h"

namespace {
// Long enough before any real recording: the first stall may cut at once.
const QDateTime distantPast = QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());

double secondsBetween(const QDateTime& from, const QDateTime& to) { return double(from.msecsTo(to)) / 1000.0; }
}  // namespace

StallTracker::StallTracker(const QDateTime& now) : lastBytes(0), lastGrowth(now), lastCut(distantPast) {}

void StallTracker::reset(const QDateTime& now) {
    lastBytes = 0;
    lastGrowth = now;
}

HealthAction StallTracker::observe(int64_t bytes, const QDateTime& now) {
    const bool grew = bytes > lastBytes;
    if (grew) {
        lastBytes = bytes;
        lastGrowth = now;
    }
    const HealthAction action =
        healthAction(grew, secondsBetween(lastGrowth, now), secondsBetween(lastCut, now));
    if (action == HealthAction::cut) lastCut = now;
    return action;
}

HealthAction StallTracker::healthAction(bool grew, double secondsSinceGrowth, double secondsSinceLastCut) {
    if (grew) return HealthAction::healthy;
    if (secondsSinceGrowth <= 20) return HealthAction::healthy;
    if (secondsSinceLastCut > 60) return HealthAction::cut;
    return HealthAction::stalled;
}
