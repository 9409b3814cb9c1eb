#pragma once

#include <QDateTime>
#include <QList>

// When a supervised server that died is started again: each of the first
// five exits within 120 s is restarted after 1, 2, 4, 8 and 16 s; the sixth
// is not. A server that reported ready clears the history.
class CleanupRestartPolicy {
public:
    static constexpr int maxRestarts = 5;
    static constexpr qint64 windowSeconds = 120;

    // Records an exit at `now` and answers whether to restart.
    bool shouldRestart(const QDateTime& now);
    void succeeded() { m_failures.clear(); }
    // The exits held (after the last shouldRestart, the one just recorded included).
    int attempt() const { return static_cast<int>(m_failures.size()); }
    // Seconds to wait before the restart after `attempt` held exits.
    static double delay(int attempt);

    const QList<QDateTime>& failures() const { return m_failures; }

private:
    QList<QDateTime> m_failures;  // oldest first
};
