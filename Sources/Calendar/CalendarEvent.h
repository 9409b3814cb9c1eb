#pragma once

#include "CalendarAttendee.h"

#include <QDateTime>
#include <QList>
#include <QString>

// One event of the owner's calendars (one occurrence of a repeating one).
struct CalendarEvent {
    QString identifier;
    QString title;  // empty when it has none
    QDateTime start;
    QDateTime end;
    bool isAllDay = false;
    bool ownerDeclined = false;
    bool canceled = false;
    // In the calendar's order; the organiser last when not listed among them.
    QList<CalendarAttendee> attendees;

    bool operator==(const CalendarEvent&) const = default;
};
