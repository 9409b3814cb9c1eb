#include "StreamGrouping.h"

#include <QLocale>
#include <QRegularExpression>

namespace StreamGrouping {

// The locale's own order of day and month, taken from its long date format
// ("d MMMM yyyy" in Polish, "MMMM d, yyyy" in English).
static QString dayLabelPattern(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("d{3,}")));
    const qsizetype day = format.indexOf(QLatin1Char('d'));
    const qsizetype month = format.indexOf(QLatin1Char('M'));
    return day >= 0 && month >= 0 && day < month ? QStringLiteral("d MMM") : QStringLiteral("MMM d");
}

QString dayLabel(const QDateTime& moment) { return dayLabel(moment.toLocalTime().date()); }

QString dayLabel(QDate localDate) {
    const QLocale locale;
    // The pattern depends on the locale alone; a scan asks thousands of times.
    thread_local QString cachedLocale;
    thread_local QString cachedPattern;
    if (cachedLocale != locale.name() || cachedPattern.isEmpty()) {
        cachedLocale = locale.name();
        cachedPattern = dayLabelPattern(locale);
    }
    return locale.toString(localDate, cachedPattern);
}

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
