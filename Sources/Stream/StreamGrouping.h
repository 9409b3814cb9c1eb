#pragma once

#include "StreamNote.h"

#include <QList>
#include <QString>

// Runs of neighbouring notes that fall on the same day, for the note list.
namespace StreamGrouping {

struct Day {
    QString day;  // "Jan 5" in the user's locale and time zone, no year
    QList<StreamNote> notes;
};

QList<Day> byDay(const QList<StreamNote>& notes);
QString dayLabel(const QDateTime& moment);
// The same for a date already in local time: the label names its month and
// day alone.
QString dayLabel(QDate localDate);

}  // namespace StreamGrouping
