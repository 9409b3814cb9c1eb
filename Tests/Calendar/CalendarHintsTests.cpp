#include "CalendarFixture.h"
#include "CalendarHints.h"
#include "EventKitCalendarStore.h"

#include "TextLiterals.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Outcome = CalendarHints::Outcome;
using OKind = Outcome::Kind;


class FakeStore : public CalendarStore {
public:
    bool access = true;
    bool grant = false;
    int requests = 0;
    int queries = 0;
    QList<CalendarEvent> list;

    bool hasFullAccess() const override { return access; }
    bool requestFullAccess() override {
        ++requests;
        access = grant;
        return grant;
    }
    QList<CalendarEvent> events(const QDateTime&, const QDateTime&) const override {
        ++const_cast<FakeStore*>(this)->queries;
        return list;
    }
};

CalendarEvent event(const char* id, const char* from, const char* to, QStringList names = {s("Ann")}) {
    CalendarEvent e;
    e.identifier = s(id);
    e.title = s(id);
    e.start = utc(from);
    e.end = utc(to);
    for (const QString& name : names) {
        CalendarAttendee a;
        a.name = name;
        e.attendees.append(a);
    }
    return e;
}

TEST(CalendarHintsSwitch, EnabledOnlyByABooleanAndAccessAskedWhenTurningOn) {
    SettingsSandbox sandbox;
    const Settings settings = sandbox.settings();
    EXPECT_FALSE(CalendarHints::isEnabled(settings));
    settings.set(s("calendarHintsEnabled"), s("yes"));
    EXPECT_FALSE(CalendarHints::isEnabled(settings));

    struct Case {
        bool on, access, grant;
        bool result;
        int requests;
    };
    const Case cases[] = {
        {true, true, false, true, 0},
        {true, false, false, false, 1},
        {true, false, true, true, 1},
        {false, false, true, false, 0},
    };
    for (const Case& c : cases) {
        FakeStore store;
        store.access = c.access;
        store.grant = c.grant;
        EXPECT_EQ(CalendarHints::setEnabled(c.on, store, settings), c.result);
        EXPECT_EQ(CalendarHints::isEnabled(settings), c.result);
        EXPECT_EQ(store.requests, c.requests);
    }
}

TEST(CalendarHintsChoice, BestEvent) {
    struct Case {
        const char* what;
        const char* start;
        const char* end;
        QList<CalendarEvent> events;
        const char* expected;  // identifier, or nullptr
    };
    CalendarEvent allDay = event("allday", "2026-03-02T00:00:00", "2026-03-03T00:00:00");
    allDay.isAllDay = true;
    CalendarEvent declined = event("declined", "2026-03-02T09:00:00", "2026-03-02T12:00:00");
    declined.ownerDeclined = true;
    CalendarEvent cancelled = event("cancelled", "2026-03-02T09:00:00", "2026-03-02T12:00:00");
    cancelled.canceled = true;
    const QList<Case> cases = {
        {"exactly 120 s and half", "2026-03-02T10:02:00", "2026-03-02T10:10:00",
         {event("e", "2026-03-02T10:00:00", "2026-03-02T10:04:00")}, "e"},
        {"119.9 s", "2026-03-02T10:02:00.100", "2026-03-02T10:10:00",
         {event("e", "2026-03-02T10:00:00", "2026-03-02T10:04:00")}, nullptr},
        {"just under half", "2026-03-02T10:05:01", "2026-03-02T11:00:00",
         {event("e", "2026-03-02T10:00:00", "2026-03-02T10:10:00")}, nullptr},
        {"call ends at its start", "2026-03-02T10:00:00", "2026-03-02T10:00:00",
         {event("e", "2026-03-02T09:00:00", "2026-03-02T11:00:00")}, nullptr},
        {"short call in a long meeting", "2026-03-02T10:00:00", "2026-03-02T10:10:00",
         {event("e", "2026-03-02T09:00:00", "2026-03-02T12:00:00")}, "e"},
        {"never all-day, declined or cancelled", "2026-03-02T10:00:00", "2026-03-02T11:00:00",
         {allDay, declined, cancelled}, nullptr},
        {"people before a longer overlap", "2026-03-02T10:00:00", "2026-03-02T11:00:00",
         {event("empty", "2026-03-02T10:00:00", "2026-03-02T11:00:00", {}),
          event("people", "2026-03-02T10:30:00", "2026-03-02T11:00:00")}, "people"},
        {"larger overlap", "2026-03-02T10:00:00", "2026-03-02T11:00:00",
         {event("less", "2026-03-02T10:30:00", "2026-03-02T11:00:00"),
          event("more", "2026-03-02T10:10:00", "2026-03-02T11:00:00")}, "more"},
        {"equal overlap, the earlier of two equally near", "2026-03-02T10:00:00", "2026-03-02T10:30:00",
         {event("after", "2026-03-02T10:05:00", "2026-03-02T10:25:00"),
          event("before", "2026-03-02T09:55:00", "2026-03-02T10:20:00")}, "before"},
        {"same start, title order", "2026-03-02T10:00:00", "2026-03-02T11:00:00",
         {event("b", "2026-03-02T10:00:00", "2026-03-02T11:00:00"),
          event("a", "2026-03-02T10:00:00", "2026-03-02T11:00:00")}, "a"},
    };
    for (const Case& c : cases) {
        const auto best = CalendarHints::bestEvent(utc(c.start), utc(c.end), c.events);
        if (c.expected)
            EXPECT_EQ(best ? best->identifier : s("(none)"), s(c.expected)) << c.what;
        else
            EXPECT_FALSE(best.has_value()) << c.what;
    }
}

TEST(CalendarHintsText, NamesTitlesAndNoteValues) {
    struct NameCase {
        std::optional<QString> name;
        std::optional<QString> expected;
    };
    const QList<NameCase> names = {
        {s("Dr. Jane  O'Neil (Guest),"), s("Dr. Jane O'Neil Guest")},
        {s("ann@example.com"), std::nullopt},
        {std::nullopt, std::nullopt},
        {s(" -.' "), std::nullopt},
        {s("Łukasz\u00a0Żółw\tŚ."), s("Łukasz Żółw Ś")},
        {s("Zoë 2nd"), s("Zoë 2nd")},
    };
    for (const NameCase& c : names) EXPECT_EQ(CalendarHints::cleanName(c.name), c.expected) << c.name.value_or(s("-")).toStdString();

    EXPECT_EQ(CalendarHints::cleanTitle(s("Plan \"Q3\"\nreview")), s("Plan Q3 review"));
    EXPECT_EQ(CalendarHints::cleanTitle(s("\" \"  \"")), s(""));
    EXPECT_EQ(CalendarHints::cleanTitle(s(" a\\b\r\n\r\nc\u2028d\te ")), s("ab c d\te"));

    using Updates = QList<std::pair<QString, QString>>;
    EXPECT_EQ(CalendarHints::frontmatterUpdates({s("Sync"), {s("Ann Lee"), s("Bo")}}),
              Updates({{s("event"), s("\"Sync\"")}, {s("invitees"), s("[Ann Lee, Bo]")}}));
    EXPECT_EQ(CalendarHints::frontmatterUpdates({s(""), {s("Bo")}}), Updates({{s("invitees"), s("[Bo]")}}));
    EXPECT_TRUE(CalendarHints::frontmatterUpdates({}).isEmpty());

    EXPECT_EQ(CalendarHints::eventTitle(s("---\nevent: \"  \"\n---\n")), std::nullopt);
    EXPECT_EQ(CalendarHints::eventTitle(s("---\nevent: 'Standup'\n---\n")), s("Standup"));
    EXPECT_EQ(CalendarHints::eventTitle(s("no front matter")), std::nullopt);
    EXPECT_EQ(CalendarHints::invitees(s("---\ninvitees: [Ann Lee, Bo]\n---\n")), QStringList({s("Ann Lee"), s("Bo")}));
    EXPECT_TRUE(CalendarHints::invitees(s("---\nlabel: x\n---\n")).isEmpty());
}

// Calls against the fixture calendars, end to end through the file store.
TEST(CalendarHintsAnnotate, AgainstIcsFiles) {
    struct Case {
        const char* what;
        const char* start;
        const char* end;
        Outcome outcome;
        const char* added;  // front-matter lines written, or nullptr
    };
    const Case cases[] = {
        {"120 s and half of a 4-minute event", "2026-03-02T10:02:00", "2026-03-02T10:10:00", {OKind::Matched, 1},
         "event: \"Short\"\ninvitees: [Ann Lee]\n"},
        {"119.9 s", "2026-03-02T10:02:00.100", "2026-03-02T10:10:00", {OKind::NoEvent, 0}, nullptr},
        {"exactly half", "2026-03-02T11:05:00", "2026-03-02T12:00:00", {OKind::Matched, 1},
         "event: \"Half\"\ninvitees: [Ann Lee]\n"},
        {"just under half", "2026-03-02T11:05:01", "2026-03-02T12:00:00", {OKind::NoEvent, 0}, nullptr},
        {"declined invitation", "2026-03-03T10:00:00", "2026-03-03T11:00:00", {OKind::NoEvent, 0}, nullptr},
        {"cancelled event", "2026-03-04T10:00:00", "2026-03-04T11:00:00", {OKind::NoEvent, 0}, nullptr},
        {"all-day events", "2026-03-05T10:00:00", "2026-03-05T11:00:00", {OKind::NoEvent, 0}, nullptr},
        {"organiser alone", "2026-03-06T10:00:00", "2026-03-06T11:00:00", {OKind::Matched, 1},
         "event: \"Optional talk\"\ninvitees: [Ivy]\n"},
        {"rooms, resources, groups, the owner and addresses left out; organiser appended",
         "2026-03-09T10:00:00", "2026-03-09T11:00:00", {OKind::Matched, 3},
         "event: \"Plan Q3 review\"\ninvitees: [Ann Lee, Robo, Dr. Dana O'Neil Guest]\n"},
        {"moved occurrence of a repeating event", "2026-03-09T08:58:00", "2026-03-09T09:16:00", {OKind::Matched, 1},
         "event: \"Standup (moved)\"\ninvitees: [Jo]\n"},
    };
    CalendarSandbox sandbox;
    sandbox.settings().set(s("calendarHintsEnabled"), true);
    EventKitCalendarStore store(sandbox.settings());
    QTemporaryDir dir;
    const QString base = s("---\nlabel: Call Zoom\n---\n\nBody\n");
    for (const Case& c : cases) {
        const QString note = dir.filePath(s("note.md"));
        QFile::remove(note);
        QFile file(note);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(base.toUtf8());
        file.close();
        EXPECT_EQ(CalendarHints::annotate(note, utc(c.start), utc(c.end), store, sandbox.settings()), c.outcome) << c.what;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        EXPECT_EQ(text, c.added ? s("---\nlabel: Call Zoom\n") + s(c.added) + s("---\n\nBody\n") : base) << c.what;
    }
}

TEST(CalendarHintsAnnotate, SwitchAccessRewriteAndUnreadableNote) {
    SettingsSandbox sandbox;
    FakeStore store;
    store.list = {event("Sync", "2026-03-02T10:00:00", "2026-03-02T11:00:00", {s("Bo")})};
    QTemporaryDir dir;
    const QString note = dir.filePath(s("n.md"));
    QFile file(note);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("---\nevent: \"Old\"\nlabel: x\ninvitees: [Zed]\n---\n");
    file.close();
    const QDateTime from = utc("2026-03-02T10:00:00");
    const QDateTime to = utc("2026-03-02T11:00:00");

    EXPECT_EQ(CalendarHints::annotate(note, from, to, store, sandbox.settings()), (Outcome{OKind::Disabled, 0}));
    EXPECT_EQ(store.queries, 0);
    sandbox.settings().set(s("calendarHintsEnabled"), true);
    store.access = false;
    EXPECT_EQ(CalendarHints::annotate(note, from, to, store, sandbox.settings()), (Outcome{OKind::NoAccess, 0}));
    EXPECT_EQ(store.requests + store.queries, 0);
    store.access = true;
    EXPECT_EQ(CalendarHints::annotate(note, from, to, store, sandbox.settings()), (Outcome{OKind::Matched, 1}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), s("---\nevent: \"Sync\"\nlabel: x\ninvitees: [Bo]\n---\n"));
    file.close();

    EXPECT_THROW(CalendarHints::annotate(dir.filePath(s("missing.md")), from, to, store, sandbox.settings()),
                 CalendarHints::NoteError);
}

}  // namespace
