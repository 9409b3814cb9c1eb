#include "CleanupRestartPolicy.h"

#include <algorithm>
#include <cmath>

bool CleanupRestartPolicy::shouldRestart(const QDateTime& now) {
    m_failures.removeIf([&](const QDateTime& failure) { return failure.msecsTo(now) >= windowSeconds * 1000; });
    const qsizetype recent = m_failures.size();
    m_failures.append(now);
    return recent < maxRestarts;
}

double CleanupRestartPolicy::delay(int attempt) {
    if (attempt <= 0) return 1;
    return std::min(16.0, std::pow(2.0, attempt - 1));
}
