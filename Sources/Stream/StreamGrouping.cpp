#include "StreamGrouping.h"

#include <QLocale>

namespace StreamGrouping {

QString dayLabel(const QDateTime& moment) { return QLocale().toString(moment.toLocalTime().date(), QStringLiteral("MMM d")); }

QList<Day> byDay(const QList<StreamNote>& notes) {
    QList<Day> days;
    for (const StreamNote& note : notes) {
        const QString label = dayLabel(note.date);
        if (days.isEmpty() || days.last().day != label)
            days.append({label, {note}});
        else
            days.last().notes.append(note);
    }
    return days;
}

}  // namespace StreamGrouping
