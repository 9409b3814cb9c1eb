#pragma once

#include "CalendarEvent.h"

#include <QDateTime>
#include <QList>

// A source of calendar events for calendar hints.
class CalendarStore {
public:
    virtual ~CalendarStore() = default;

    // True when the owner's calendars can be read.
    virtual bool hasFullAccess() const = 0;
    // Asks for access and returns whether it is granted; never throws.
    virtual bool requestFullAccess() = 0;
    // The events that overlap the span; none without access or for an empty span.
    virtual QList<CalendarEvent> events(const QDateTime& from, const QDateTime& to) const = 0;
};
