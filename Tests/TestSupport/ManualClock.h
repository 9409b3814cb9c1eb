#pragma once

#include "Clock.h"

#include <mutex>

// A clock that moves only when the test says so.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2025, 3, 4), QTime(9, 10, 11), QTimeZone::utc()))
        : m_now(std::move(start)) {}

    QDateTime now() const override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void set(const QDateTime& moment) {
        std::lock_guard lock(m_mutex);
        m_now = moment;
    }
    void advance(qint64 milliseconds) {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addMSecs(milliseconds);
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};
