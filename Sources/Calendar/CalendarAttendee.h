#pragma once

#include <QString>
#include <optional>

// One invitee, room or group of a calendar event, as the calendar lists it.
struct CalendarAttendee {
    enum class Kind { Person, Room, Resource, Group, Unknown };

    std::optional<QString> name;  // the display name; none when the calendar has none
    bool isCurrentUser = false;   // the owner of the calendars
    bool declined = false;
    Kind kind = Kind::Person;

    bool operator==(const CalendarAttendee&) const = default;
};
