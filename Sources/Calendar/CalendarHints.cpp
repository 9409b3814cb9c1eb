#include "CalendarHints.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "NoteParser.h"

#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace CalendarHints {
namespace {

const QString kEnabledKey = QStringLiteral("calendarHintsEnabled");
constexpr double kMinimumOverlapSeconds = 120;
constexpr double kMinimumShare = 0.5;

double seconds(const QDateTime& from, const QDateTime& to) { return from.msecsTo(to) / 1000.0; }

bool keptInName(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase: case QChar::Letter_Lowercase: case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier: case QChar::Letter_Other:
    case QChar::Mark_NonSpacing: case QChar::Mark_SpacingCombining: case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return c == U' ' || c == U'.' || c == U'-' || c == U'\'';
    }
}

bool trimmedFromName(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('\'');
}

struct Candidate {
    const CalendarEvent* event;
    double overlap;
    bool people;
};

// a before b.
bool ranksBefore(const Candidate& a, const Candidate& b, const QDateTime& callStart) {
    if (a.people != b.people) return a.people;
    if (a.overlap != b.overlap) return a.overlap > b.overlap;
    const double da = std::abs(seconds(callStart, a.event->start));
    const double db = std::abs(seconds(callStart, b.event->start));
    if (da != db) return da < db;
    if (a.event->start != b.event->start) return a.event->start < b.event->start;
    if (a.event->title != b.event->title) return a.event->title.toUcs4() < b.event->title.toUcs4();
    return a.event->identifier.toUcs4() < b.event->identifier.toUcs4();
}

}  // namespace

bool isEnabled(const Settings& settings) { return settings.optionalBoolean(kEnabledKey).value_or(false); }

bool setEnabled(bool on, CalendarStore& store, const Settings& settings) {
    const bool state = on && !store.hasFullAccess() ? store.requestFullAccess() : on;
    settings.set(kEnabledKey, state);
    return state;
}

double overlap(const CalendarEvent& event, const QDateTime& start, const QDateTime& end) {
    const QDateTime from = std::max(event.start, start);
    const QDateTime to = std::min(event.end, end);
    return std::max(0.0, seconds(from, to));
}

std::optional<CalendarEvent> bestEvent(const QDateTime& start, const QDateTime& end, const QList<CalendarEvent>& events) {
    const double span = seconds(start, end);
    if (!(span > 0)) return std::nullopt;
    std::optional<Candidate> best;
    for (const CalendarEvent& event : events) {
        if (event.isAllDay || event.ownerDeclined || event.canceled) continue;
        const double covered = overlap(event, start, end);
        const double shorter = std::min(seconds(event.start, event.end), span);
        if (covered < kMinimumOverlapSeconds || !(shorter > 0) || covered / shorter < kMinimumShare) continue;
        const Candidate candidate{&event, covered, !invitees(event).isEmpty()};
        if (!best || ranksBefore(candidate, *best, start)) best = candidate;
    }
    if (!best) return std::nullopt;
    return *best->event;
}

QStringList invitees(const CalendarEvent& event) {
    QStringList names;
    QSet<QString> seen;
    for (const CalendarAttendee& attendee : event.attendees) {
        if (attendee.isCurrentUser || attendee.declined) continue;
        if (attendee.kind != CalendarAttendee::Kind::Person && attendee.kind != CalendarAttendee::Kind::Unknown) continue;
        const auto cleaned = cleanName(attendee.name);
        if (!cleaned || seen.contains(cleaned->toLower())) continue;
        seen.insert(cleaned->toLower());
        names.append(*cleaned);
    }
    return names;
}

std::optional<QString> cleanName(const std::optional<QString>& name) {
    if (!name || name->contains(QLatin1Char('@'))) return std::nullopt;
    QString replaced;
    for (char32_t c : name->toUcs4()) {
        if (keptInName(c))
            replaced += QString::fromUcs4(&c, 1);
        else
            replaced += QLatin1Char(' ');
    }
    QString text = replaced.split(QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption),
                                  Qt::SkipEmptyParts)
                       .join(QLatin1Char(' '));
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmedFromName(text[begin])) ++begin;
    while (end > begin && trimmedFromName(text[end - 1])) --end;
    text = text.mid(begin, end - begin);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QString cleanTitle(const QString& title) {
    QString text = title;
    text.remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
    const QStringList lines = Frontmatter::splitAtLineBreaks(text);
    return lines.join(QLatin1Char(' ')).split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QList<std::pair<QString, QString>> frontmatterUpdates(const Hint& hint) {
    QList<std::pair<QString, QString>> updates;
    if (!hint.title.isEmpty()) updates.append({QStringLiteral("event"), QLatin1Char('"') + hint.title + QLatin1Char('"')});
    if (!hint.invitees.isEmpty())
        updates.append({QStringLiteral("invitees"), QLatin1Char('[') + hint.invitees.join(QStringLiteral(", ")) + QLatin1Char(']')});
    return updates;
}

Outcome annotate(const QString& notePath, const QDateTime& start, const QDateTime& end, CalendarStore& store,
                 const Settings& settings) {
    if (!isEnabled(settings)) return {Outcome::Kind::Disabled, 0};
    if (!store.hasFullAccess()) return {Outcome::Kind::NoAccess, 0};
    const auto best = bestEvent(start, end, store.events(start, end));
    if (!best) return {Outcome::Kind::NoEvent, 0};
    const Hint hint{cleanTitle(best->title), invitees(*best)};
    const auto updates = frontmatterUpdates(hint);
    if (updates.isEmpty()) return {Outcome::Kind::NoEvent, 0};
    const auto text = AtomicFile::readText(notePath);
    if (!text) throw NoteError(QStringLiteral("The note %1 could not be read as UTF-8 text.").arg(notePath));
    try {
        AtomicFile::writeText(notePath, Frontmatter::upsert(*text, updates), AtomicFile::Folder::MustExist);
    } catch (const QuilloryError& error) {
        throw NoteError(error.sentence());
    }
    return {Outcome::Kind::Matched, int(hint.invitees.size())};
}

std::optional<QString> eventTitle(const QString& noteText) {
    const auto value = Frontmatter::value(noteText, QStringLiteral("event"));
    if (!value) return std::nullopt;
    qsizetype begin = 0;
    qsizetype end = value->size();
    const auto trimmed = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(' '); };
    while (begin < end && trimmed(value->at(begin))) ++begin;
    while (end > begin && trimmed(value->at(end - 1))) --end;
    if (begin == end) return std::nullopt;
    return value->mid(begin, end - begin);
}

QStringList invitees(const QString& noteText) { return NoteParser::listInline(noteText, QStringLiteral("invitees")); }

}  // namespace CalendarHints
