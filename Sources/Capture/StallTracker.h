#pragma once

#include <QDateTime>
#include <QTimeZone>

#include <cstdint>

enum class HealthAction { healthy, stalled, cut };

// Watches a recording's total bytes between health checks: no growth for more
// than 20 s is a stall, and a stall cuts the recording at most once a minute.
struct StallTracker {
    int64_t lastBytes = 0;
    QDateTime lastGrowth;
    QDateTime lastCut;

    explicit StallTracker(const QDateTime& now);
    void reset(const QDateTime& now);
    HealthAction observe(int64_t bytes, const QDateTime& now);
    static HealthAction healthAction(bool grew, double secondsSinceGrowth, double secondsSinceLastCut);
};
