#pragma once

#include <QDateTime>

// The present moment, behind an interface so that tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The system clock (UTC).
    static const Clock& system();
};
