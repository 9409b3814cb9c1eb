#include "EventKitCalendarStore.h"

#include "AtomicFile.h"
#include "QuilloryPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>
#include <algorithm>
#include <libical/ical.h>

namespace {

// Repeating events are expanded at most this far, so a rule without an end
// cannot keep a read busy.
constexpr int kMaxOccurrences = 100000;

QString icsText(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

QString expandHome(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

QString addressOf(const QString& calAddress) {
    QString address = calAddress.trimmed();
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) address = address.mid(7);
    return address.trimmed().toLower();
}

QDateTime wallClock(const icaltimetype& t, const QTimeZone& zone) {
    const QDate date(t.year, t.month, t.day);
    return zone.isValid() ? QDateTime(date, QTime(t.hour, t.minute, t.second), zone)
                          : QDateTime(date, QTime(t.hour, t.minute, t.second), Qt::LocalTime);
}

// A time of the file as a moment: UTC, a zone the file defines, a TZID the
// system knows, or the local time (a floating time or an all-day date).
QDateTime momentOf(icaltimetype t, const char* tzid) {
    if (icaltime_is_null_time(t)) return {};
    if (icaltime_is_date(t)) return QDateTime(QDate(t.year, t.month, t.day), QTime(0, 0), Qt::LocalTime);
    if (icaltime_is_utc(t)) return wallClock(t, QTimeZone::utc());
    if (t.zone) return wallClock(icaltime_convert_to_zone(t, icaltimezone_get_utc_timezone()), QTimeZone::utc());
    if (tzid) {
        const QTimeZone zone{QByteArray(tzid)};
        if (zone.isValid()) return wallClock(t, zone);
    }
    return wallClock(t, QTimeZone());
}

const char* tzidOf(icalproperty* property) {
    if (!property) return nullptr;
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    return parameter ? icalparameter_get_tzid(parameter) : nullptr;
}

CalendarAttendee attendeeOf(icalproperty* property, const QString& address, const QString& ownerEmail) {
    CalendarAttendee attendee;
    if (icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER)) {
        const QString name = icsText(icalparameter_get_cn(cn));
        if (!name.isEmpty()) attendee.name = name;
    }
    if (icalparameter* cutype = icalproperty_get_first_parameter(property, ICAL_CUTYPE_PARAMETER)) {
        switch (icalparameter_get_cutype(cutype)) {
        case ICAL_CUTYPE_INDIVIDUAL: attendee.kind = CalendarAttendee::Kind::Person; break;
        case ICAL_CUTYPE_ROOM: attendee.kind = CalendarAttendee::Kind::Room; break;
        case ICAL_CUTYPE_RESOURCE: attendee.kind = CalendarAttendee::Kind::Resource; break;
        case ICAL_CUTYPE_GROUP: attendee.kind = CalendarAttendee::Kind::Group; break;
        default: attendee.kind = CalendarAttendee::Kind::Unknown; break;
        }
    }
    if (icalparameter* partstat = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER))
        attendee.declined = icalparameter_get_partstat(partstat) == ICAL_PARTSTAT_DECLINED;
    attendee.isCurrentUser = !ownerEmail.isEmpty() && address == ownerEmail;
    return attendee;
}

// Everything of an event but its times.
CalendarEvent describe(icalcomponent* event, const QString& ownerEmail, const QString& fallbackId) {
    CalendarEvent out;
    out.identifier = icsText(icalcomponent_get_uid(event));
    if (out.identifier.isEmpty()) out.identifier = fallbackId;
    out.title = icsText(icalcomponent_get_summary(event));
    out.canceled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;

    QStringList addresses;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
        const QString address = addressOf(icsText(icalproperty_get_attendee(p)));
        addresses.append(address);
        const CalendarAttendee attendee = attendeeOf(p, address, ownerEmail);
        if (attendee.isCurrentUser && attendee.declined) out.ownerDeclined = true;
        out.attendees.append(attendee);
    }
    // The organiser joins the list unless an attendee has the same address;
    // then the owner, when the organiser is the owner, is that attendee.
    if (icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)) {
        const QString address = addressOf(icsText(icalproperty_get_organizer(organizer)));
        if (address.isEmpty() || !addresses.contains(address)) out.attendees.append(attendeeOf(organizer, address, ownerEmail));
    }
    return out;
}

bool isTransparent(icalcomponent* event) {
    icalproperty* transp = icalcomponent_get_first_property(event, ICAL_TRANSP_PROPERTY);
    return transp && icalproperty_get_transp(transp) == ICAL_TRANSP_TRANSPARENT;
}

// Free time from midnight to midnight: how several calendars write an
// all-day event with times instead of dates.
bool wholeFreeDays(icalcomponent* event, const QDateTime& start, const QDateTime& end) {
    if (!isTransparent(event)) return false;
    const QDateTime localStart = start.toLocalTime();
    const QDateTime localEnd = end.toLocalTime();
    return localStart.time() == QTime(0, 0) && localEnd.time() == QTime(0, 0) && localEnd > localStart;
}

bool overlaps(const QDateTime& start, const QDateTime& end, const QDateTime& from, const QDateTime& to) {
    if (end <= start) return start >= from && start < to;
    return start < to && end > from;
}

QList<icalcomponent*> eventsOf(icalcomponent* root) {
    QList<icalcomponent*> out;
    if (!root) return out;
    if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
        out.append(root);
        return out;
    }
    for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
        if (icalcomponent_isa(c) == ICAL_VEVENT_COMPONENT)
            out.append(c);
        else if (icalcomponent_isa(c) == ICAL_VCALENDAR_COMPONENT)
            out += eventsOf(c);
    }
    return out;
}

struct EventTimes {
    QDateTime start;
    QDateTime end;
    const char* tzid = nullptr;
    icaltimetype rawStart{};
};

EventTimes timesOf(icalcomponent* event) {
    EventTimes times;
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!dtstart) return times;
    times.tzid = tzidOf(dtstart);
    times.rawStart = icalcomponent_get_dtstart(event);
    times.start = momentOf(times.rawStart, times.tzid);
    icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
    times.end = momentOf(icalcomponent_get_dtend(event), dtend ? tzidOf(dtend) : times.tzid);
    if (!times.end.isValid()) times.end = times.start;
    return times;
}

}  // namespace

EventKitCalendarStore::EventKitCalendarStore(Settings settings) : m_settings(std::move(settings)) {}

EventKitCalendarStore& EventKitCalendarStore::shared() {
    static EventKitCalendarStore store;
    return store;
}

QStringList EventKitCalendarStore::listedFolders(const Settings& settings) {
    QStringList folders;
    if (const auto value = settings.object(QStringLiteral("calendarFolders"))) {
        const QStringList items = value->typeId() == QMetaType::QString
                                      ? value->toString().split(QLatin1Char(':'), Qt::SkipEmptyParts)
                                      : value->toStringList();
        for (const QString& item : items) {
            const QString path = item.trimmed();
            if (!path.isEmpty()) folders.append(path);
        }
    }
    return folders;
}

void EventKitCalendarStore::setListedFolders(const Settings& settings, const QStringList& folders) {
    if (folders.isEmpty()) {
        settings.remove(QStringLiteral("calendarFolders"));
    } else {
        settings.set(QStringLiteral("calendarFolders"), folders);
    }
}

QStringList EventKitCalendarStore::calendarFolders() const {
    QStringList folders;
    for (const QString& path : listedFolders(m_settings)) folders.append(QDir::cleanPath(expandHome(path)));
    const QString evolution = QuilloryPaths::dataHome() + QStringLiteral("/evolution/calendar/system");
    if (QFileInfo(evolution + QStringLiteral("/calendar.ics")).isFile()) folders.append(evolution);
    folders.removeDuplicates();
    return folders;
}

bool EventKitCalendarStore::hasFullAccess() const {
    const QStringList folders = calendarFolders();
    return std::any_of(folders.begin(), folders.end(), [](const QString& folder) {
        const QFileInfo info(folder);
        return info.isDir() && info.isReadable() && info.isExecutable();
    });
}

bool EventKitCalendarStore::requestFullAccess() { return hasFullAccess(); }

QStringList EventKitCalendarStore::calendarFiles() const {
    QStringList files;
    for (const QString& folder : calendarFolders()) {
        const QDir dir(folder);
        const QStringList filter = {QStringLiteral("*.ics")};
        for (const QString& name : dir.entryList(filter, QDir::Files | QDir::Readable, QDir::Name)) files.append(dir.filePath(name));
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable, QDir::Name)) {
            const QDir collection(dir.filePath(sub));
            for (const QString& name : collection.entryList(filter, QDir::Files | QDir::Readable, QDir::Name))
                files.append(collection.filePath(name));
        }
    }
    files.removeDuplicates();
    return files;
}

QList<CalendarEvent> EventKitCalendarStore::events(const QDateTime& from, const QDateTime& to) const {
    if (!hasFullAccess() || to <= from) return {};
    const QString owner = addressOf(m_settings.string(QStringLiteral("calendarOwnerEmail")).value_or(QString()));
    QList<CalendarEvent> out;
    for (const QString& file : calendarFiles()) {
        if (const auto bytes = AtomicFile::read(file)) out += eventsInText(*bytes, from, to, owner, file);
    }
    std::stable_sort(out.begin(), out.end(), [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
    return out;
}

QList<CalendarEvent> EventKitCalendarStore::eventsInText(const QByteArray& ics, const QDateTime& from, const QDateTime& to,
                                                         const QString& ownerEmail, const QString& origin) {
    QList<CalendarEvent> out;
    icalcomponent* root = icalparser_parse_string(ics.constData());
    if (!root) return out;
    const QString owner = addressOf(ownerEmail);
    const QList<icalcomponent*> events = eventsOf(root);

    // Occurrences that an edited copy replaces: UID and the original start.
    QSet<QString> replaced;
    for (icalcomponent* event : events) {
        icalproperty* rid = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        if (!rid) continue;
        const QDateTime original = momentOf(icalcomponent_get_recurrenceid(event), tzidOf(rid));
        replaced.insert(icsText(icalcomponent_get_uid(event)) + QLatin1Char('@') + original.toUTC().toString(Qt::ISODate));
    }

    for (qsizetype index = 0; index < events.size(); ++index) {
        icalcomponent* event = events[index];
        const EventTimes times = timesOf(event);
        if (!times.start.isValid()) continue;
        const CalendarEvent base = describe(event, owner, origin + QLatin1Char('#') + QString::number(index));
        const qint64 length = times.start.secsTo(times.end);
        const bool allDay = icaltime_is_date(times.rawStart) || wholeFreeDays(event, times.start, times.end);

        const auto addOccurrence = [&](const QDateTime& start) {
            const QDateTime end = start.addSecs(length);
            if (!overlaps(start, end, from, to)) return;
            CalendarEvent occurrence = base;
            occurrence.start = start;
            occurrence.end = end;
            occurrence.isAllDay = allDay;
            out.append(occurrence);
        };

        icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        const bool repeats = rrule || icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY);
        if (!repeats || icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
            addOccurrence(times.start);
            continue;
        }

        QSet<QString> excluded;
        for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
            excluded.insert(momentOf(icalproperty_get_exdate(p), tzidOf(p) ? tzidOf(p) : times.tzid).toUTC().toString(Qt::ISODate));
        }
        const QString uid = icsText(icalcomponent_get_uid(event));
        const auto keep = [&](const QDateTime& start) {
            const QString key = start.toUTC().toString(Qt::ISODate);
            return !excluded.contains(key) && !replaced.contains(uid + QLatin1Char('@') + key);
        };

        QList<QDateTime> starts;
        if (rrule) {
            icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(rrule), times.rawStart);
            for (int n = 0; it && n < kMaxOccurrences; ++n) {
                const icaltimetype next = icalrecur_iterator_next(it);
                if (icaltime_is_null_time(next)) break;
                const QDateTime start = momentOf(next, times.tzid);
                if (start >= to) break;
                starts.append(start);
            }
            if (it) icalrecur_iterator_free(it);
        } else {
            starts.append(times.start);
        }
        for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); p;
             p = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
            const icaltimetype at = icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time;
            const QDateTime start = momentOf(at, tzidOf(p) ? tzidOf(p) : times.tzid);
            if (start.isValid() && !starts.contains(start)) starts.append(start);
        }
        std::sort(starts.begin(), starts.end());
        for (const QDateTime& start : starts) {
            if (keep(start)) addOccurrence(start);
        }
    }
    icalcomponent_free(root);
    return out;
}
