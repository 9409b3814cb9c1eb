#include "CalendarFixture.h"
#include "EventKitCalendarStore.h"
#include "TempHome.h"

#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using Kind = CalendarAttendee::Kind;


CalendarAttendee person(const char* name, bool owner = false, bool declined = false, Kind kind = Kind::Person) {
    CalendarAttendee a;
    if (name) a.name = s(name);
    a.isCurrentUser = owner;
    a.declined = declined;
    a.kind = kind;
    return a;
}

const CalendarEvent* byId(const QList<CalendarEvent>& events, const char* id) {
    for (const CalendarEvent& event : events) {
        if (event.identifier == s(id)) return &event;
    }
    return nullptr;
}

TEST(CalendarStoreAccess, ReadableFolderMeansAccess) {
    TempHome home;
    SettingsSandbox sandbox;
    EventKitCalendarStore store(sandbox.settings());
    EXPECT_FALSE(store.hasFullAccess());
    EXPECT_FALSE(store.requestFullAccess());
    EXPECT_TRUE(store.events(utc("2026-03-01T00:00:00"), utc("2026-04-01T00:00:00")).isEmpty());

    // A missing folder and a file give no access; one readable folder does.
    sandbox.settings().set(s("calendarFolders"), QStringList({home.path() + s("/missing"), home.write(s("f.ics"), "x")}));
    EXPECT_FALSE(store.hasFullAccess());
    sandbox.settings().set(s("calendarFolders"), home.path() + s("/missing:~/cal"));
    QDir().mkpath(home.path() + s("/cal"));
    EXPECT_EQ(store.calendarFolders(), QStringList({home.path() + s("/missing"), home.path() + s("/cal")}));
    EXPECT_TRUE(store.requestFullAccess());

    // Evolution's local calendar counts when it exists.
    sandbox.settings().remove(s("calendarFolders"));
    home.write(s(".local/share/evolution/calendar/system/calendar.ics"),
               "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:evo\nDTSTART:20260302T100000Z\nDTEND:20260302T110000Z\n"
               "SUMMARY:From Evolution\nEND:VEVENT\nEND:VCALENDAR\n");
    EXPECT_TRUE(store.hasFullAccess());
    const auto events = store.events(utc("2026-03-02T00:00:00"), utc("2026-03-03T00:00:00"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].title, s("From Evolution"));
}

TEST(CalendarStoreEvents, FieldsFromTheFiles) {
    CalendarSandbox sandbox;
    EventKitCalendarStore store(sandbox.settings());
    EXPECT_EQ(store.calendarFiles().size(), 7);  // both collections, .ics only
    EXPECT_TRUE(store.events(utc("2026-03-09T10:00:00"), utc("2026-03-09T10:00:00")).isEmpty());

    const QList<CalendarEvent> events = store.events(utc("2026-03-01T00:00:00"), utc("2026-03-10T00:00:00"));
    const CalendarEvent* review = byId(events, "review-1");
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->title, s("Plan \"Q3\"\nreview"));
    EXPECT_EQ(review->start, utc("2026-03-09T10:00:00"));
    EXPECT_EQ(review->end, utc("2026-03-09T11:00:00"));
    EXPECT_FALSE(review->isAllDay || review->canceled || review->ownerDeclined);
    const QList<CalendarAttendee> attendees = {
        person("Ann Lee"), person("ann lee"), person("Big Room", false, false, Kind::Room),
        person("Projector", false, false, Kind::Resource), person("Team", false, false, Kind::Group),
        person("Robo", false, false, Kind::Unknown), person("Bo Chen", false, true), person("Owner Person", true),
        person("carl@example.com"), person(nullptr),
        person("Dr. Dana  O'Neil (Guest),"),  // the organiser, not listed, comes last
    };
    EXPECT_EQ(review->attendees, attendees);

    const CalendarEvent* declined = byId(events, "declined-1");
    ASSERT_NE(declined, nullptr);
    EXPECT_TRUE(declined->ownerDeclined);
    EXPECT_EQ(declined->attendees, QList<CalendarAttendee>({person("Eve"), person("Me", true, true)}));
    EXPECT_TRUE(byId(events, "cancelled-1")->canceled);
    EXPECT_TRUE(byId(events, "allday-1")->isAllDay);
    EXPECT_EQ(byId(events, "allday-1")->end, utc("2026-03-06T00:00:00"));
    EXPECT_TRUE(byId(events, "freeday-1")->isAllDay);
    const CalendarEvent* talk = byId(events, "busy-free-1");
    EXPECT_FALSE(talk->isAllDay);
    EXPECT_EQ(talk->attendees, QList<CalendarAttendee>({person("Ivy")}));  // an organiser alone
    EXPECT_EQ(byId(events, "half-1")->end, utc("2026-03-02T11:10:00"));
}

// Weekly occurrences in the rule's own zone, an excluded date and a moved
// occurrence; the owner is the organiser when no attendee is the owner.
TEST(CalendarStoreEvents, RepeatingEvents) {
    CalendarSandbox sandbox;
    EventKitCalendarStore store(sandbox.settings());
    QList<std::pair<QString, QDateTime>> standups;
    for (const CalendarEvent& event : store.events(utc("2026-03-01T00:00:00"), utc("2026-04-01T00:00:00"))) {
        if (event.identifier != s("standup-1")) continue;
        standups.append({event.title, event.start});
        EXPECT_EQ(event.start.secsTo(event.end), 900);
        EXPECT_EQ(event.attendees, QList<CalendarAttendee>({person("Jo"), person("Owner Person", true)}));
    }
    const QList<std::pair<QString, QDateTime>> expected = {
        {s("Standup"), utc("2026-03-02T08:00:00")},
        {s("Standup (moved)"), utc("2026-03-09T09:00:00")},
        {s("Standup"), utc("2026-03-23T08:00:00")},
        {s("Standup"), utc("2026-03-30T07:00:00")},  // summer time in Warsaw
    };
    EXPECT_EQ(standups, expected);
}

}  // namespace
