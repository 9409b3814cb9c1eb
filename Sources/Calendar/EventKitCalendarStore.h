#pragma once

#include "CalendarStore.h"
#include "Settings.h"

#include <QStringList>

// The owner's calendars as iCalendar files, read with libical: every ".ics"
// file in the folders that "calendarFolders" lists (and in their direct
// subfolders: the vdirsyncer and khal layout), plus Evolution's local
// calendar when it exists. The owner is the attendee (or else the organiser)
// whose address is "calendarOwnerEmail". Repeating events give one event per
// occurrence. Nothing is cached: each call reads the files anew.
class EventKitCalendarStore : public CalendarStore {
public:
    explicit EventKitCalendarStore(Settings settings = Settings::standard());

    // The process-wide store over the standard settings.
    static EventKitCalendarStore& shared();

    // At least one calendar folder can be read.
    bool hasFullAccess() const override;
    // There is no permission to ask for: the owner grants access by listing
    // calendar folders, so this only reports whether one is readable.
    bool requestFullAccess() override;
    QList<CalendarEvent> events(const QDateTime& from, const QDateTime& to) const override;

    // The configured folders (tilde expanded) and Evolution's calendar folder
    // when its calendar file exists.
    QStringList calendarFolders() const;

    // The folders the owner listed, as written (trimmed, blanks left out),
    // and their replacement; an empty list removes the setting.
    static QStringList listedFolders(const Settings& settings);
    static void setListedFolders(const Settings& settings, const QStringList& folders);
    // Every ".ics" file of the readable calendar folders, in path order.
    QStringList calendarFiles() const;

    // The events of one iCalendar text that overlap the span, owner told by address.
    static QList<CalendarEvent> eventsInText(const QByteArray& ics, const QDateTime& from, const QDateTime& to,
                                             const QString& ownerEmail, const QString& origin);

private:
    Settings m_settings;
};
