#pragma once

#include "CalendarEvent.h"
#include "CalendarStore.h"
#include "QuilloryError.h"
#include "Settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

// The calendar event a call belonged to, written into its note as `event`
// (the cleaned title in double quotes) and `invitees` (the cleaned names)
// when the owner turned calendar hints on ("calendarHintsEnabled").
namespace CalendarHints {

struct Hint {
    QString title;
    QStringList invitees;
};

struct Outcome {
    enum class Kind { Disabled, NoAccess, NoEvent, Matched };
    Kind kind = Kind::Disabled;
    int invitees = 0;  // names written, for Matched
    bool operator==(const Outcome&) const = default;
};

class NoteError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// Only a stored Boolean true turns hints on.
bool isEnabled(const Settings& settings);
// Turning on asks the store for access when it has none; stores and returns
// the state the feature ends up in.
bool setEnabled(bool on, CalendarStore& store, const Settings& settings);

// Writes the best overlapping event into the note. Throws NoteError when the
// note cannot be read or written; the note then stays as it was.
Outcome annotate(const QString& notePath, const QDateTime& start, const QDateTime& end, CalendarStore& store,
                 const Settings& settings);

// The event that covers at least 120 s and half of the shorter of event and
// call, people first, then the larger overlap, the nearer start, the earlier
// start, the title and the identifier.
std::optional<CalendarEvent> bestEvent(const QDateTime& start, const QDateTime& end, const QList<CalendarEvent>& events);
double overlap(const CalendarEvent& event, const QDateTime& start, const QDateTime& end);
// Cleaned names of the people invited, not the owner, rooms, resources,
// groups or those who declined; repeats ignoring case dropped.
QStringList invitees(const CalendarEvent& event);
std::optional<QString> cleanName(const std::optional<QString>& name);
QString cleanTitle(const QString& title);
QList<std::pair<QString, QString>> frontmatterUpdates(const Hint& hint);

std::optional<QString> eventTitle(const QString& noteText);
QStringList invitees(const QString& noteText);

}  // namespace CalendarHints
