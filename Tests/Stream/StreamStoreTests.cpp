#include "Log.h"
#include "StreamFiltering.h"
#include "StreamGrouping.h"
#include "StreamStore.h"

#include "TextLiterals.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QSemaphore>
#include <QTimeZone>
#include <QTimer>
#include <QDeadlineTimer>
#include <QLocale>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray note(const char* date, const char* extra = "") {
    return QByteArray("---\ndate: ") + date + "\n" + extra + "---\n";
}

// A library with both kinds, files that do not count, and project pages.
void buildLibrary(const QString& root) {
    put(root + "/Calls/a.md", note("2026-01-05T10:00:00Z", "projects: [Acme Website]\ntitle: Budget talk\n"));
    put(root + "/Calls/b.md", note("2026-01-06T10:00:00Z", "projects: [acme mobile]\n"));
    put(root + "/Calls/.hidden.md", "no front matter");
    put(root + "/Calls/upper.MD", note("2026-01-07T10:00:00Z"));
    put(root + "/Calls/long.mdx", note("2026-01-07T10:00:00Z"));
    put(root + "/Calls/sub/inner.md", note("2026-01-07T10:00:00Z"));
    put(root + "/Dictations/2026-01 Dictations.md", note("2026-01-05T10:00:00Z", "topics: [Atlas]\n"));
    put(root + "/Projects/Acme Website.md", "");
    put(root + "/Projects/Idle.md", "");
    put(root + "/Projects/Atlas.md", "");
    put(root + "/Projects/Acme Mobile.md", "");
}

// The hidden note without a date gets its modification time: put it last.
StreamStore::Scan scanWithHiddenNoteLast(const QString& root) {
    QFile hidden(root + "/Calls/.hidden.md");
    EXPECT_TRUE(hidden.open(QIODevice::ReadWrite));
    EXPECT_TRUE(hidden.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc()),
                                   QFileDevice::FileModificationTime));
    return StreamStore::scan(root);
}

QStringList names(const QList<StreamNote>& notes) {
    QStringList out;
    for (const StreamNote& n : notes) out.append(QFileInfo(n.id).fileName());
    return out;
}

TEST(StreamStoreScan, NotesNewestFirstAndProjectCounts) {
    QTemporaryDir dir;
    buildLibrary(dir.path());
    const StreamStore::Scan scan = scanWithHiddenNoteLast(dir.path());
    EXPECT_EQ(names(scan.notes), QStringList({"b.md", "a.md", "2026-01 Dictations.md", ".hidden.md"}));
    const QList<ProjectCount> expected = {{"Acme Mobile", 2}, {"Acme Website", 2}, {"Atlas", 1}, {"Idle", 0}};
    EXPECT_EQ(scan.projects, expected);

    const StreamStore::Scan empty = StreamStore::scan(dir.path() + "/missing");
    EXPECT_TRUE(empty.notes.isEmpty());
    EXPECT_TRUE(empty.projects.isEmpty());
}

QStringList g_logged;

// A library repeats labels, states and names; the scan holds each once, so
// a large library costs one allocation per distinct text, not per note.
TEST(StreamStoreScan, RepeatedValuesShareOneCopy) {
    QTemporaryDir dir;
    const char* extra = "label: Call Zoom\nstatus: done\nduration: 5m\nattribution: reference\n"
                        "participants: [Owner, Ann]\nprojects: [Acme]\n";
    put(dir.path() + "/Calls/a.md", note("2026-01-05T10:00:00Z", extra));
    put(dir.path() + "/Calls/b.md", note("2026-01-06T10:00:00Z", extra));
    put(dir.path() + "/Calls/c.md", note("2026-01-07T10:00:00Z", "label: Call Meet\nparticipants: [Ann, Bob]\n"));
    const StreamStore::Scan scan = StreamStore::scan(dir.path());
    ASSERT_EQ(names(scan.notes), QStringList({"c.md", "b.md", "a.md"}));
    const StreamNote& c = scan.notes[0];
    const StreamNote& b = scan.notes[1];
    const StreamNote& a = scan.notes[2];
    EXPECT_EQ(a.label, "Call Zoom");
    EXPECT_EQ(a.participants, QStringList({"Owner", "Ann"}));
    EXPECT_EQ(a.project, "Acme");
    EXPECT_EQ(c.label, "Call Meet");
    EXPECT_EQ(c.participants, QStringList({"Ann", "Bob"}));
    EXPECT_TRUE(c.status.isEmpty());
    const std::vector<std::pair<const QString*, const QString*>> sameText = {
        {&a.label, &b.label},         {&a.status, &b.status},       {&a.durationText, &b.durationText},
        {&a.attribution, &b.attribution}, {&*a.project, &*b.project}, {&a.participants[1], &c.participants[0]},
    };
    for (const auto& [first, second] : sameText) {
        SCOPED_TRACE(first->toStdString());
        EXPECT_EQ(first->constData(), second->constData());
    }
    EXPECT_EQ(a.participants.constData(), b.participants.constData());
    EXPECT_NE(a.id.constData(), b.id.constData());
}

TEST(StreamStoreReload, PublishesOnTheGuiThread) {
    QTemporaryDir dir;
    buildLibrary(dir.path());
    StreamStore store;
    QThread* publishedOn = nullptr;
    QStringList seenInSignal;
    QObject::connect(&store, &StreamStore::notesChanged, [&] {
        publishedOn = QThread::currentThread();
        seenInSignal = names(store.notes());
    });
    g_logged.clear();
    Log::setSink([](const QString& line) { g_logged.append(line); });
    QEventLoop loop;
    bool ran = false;
    store.reload(dir.path(), [&] {
        ran = true;
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        EXPECT_EQ(store.projects().size(), 4);
        loop.quit();
    });
    EXPECT_TRUE(store.notes().isEmpty());  // nothing before the scan publishes
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    Log::setSink(nullptr);
    ASSERT_TRUE(ran);
    EXPECT_EQ(publishedOn, QCoreApplication::instance()->thread());
    // The hidden note without a date carries today's modification time.
    EXPECT_EQ(seenInSignal, QStringList({".hidden.md", "b.md", "a.md", "2026-01 Dictations.md"}));
    ASSERT_EQ(g_logged.size(), 1);
    EXPECT_TRUE(g_logged[0].startsWith("Quillory: stream scanned 4 notes in ")) << g_logged[0].toStdString();
}

TEST(StreamStoreReload, AStoreGoneBeforeTheScanEndsIsLeftAlone) {
    QTemporaryDir dir;
    buildLibrary(dir.path());
    bool ran = false;
    {
        StreamStore store;
        store.reload(dir.path(), [&] { ran = true; });
    }
    StreamStore::waitForScans();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

QStringList ids(const QList<StreamNote>& notes) {
    QStringList out;
    for (const StreamNote& n : notes) out.append(n.id);
    return out;
}

// Call notes named after their local start and dated in a zone of the list,
// one per `hours` from 2026-01-01 00:00 wall time on; returns the first's path.
QString putCalls(const QString& root, int count, const QList<int>& offsetMinutes, int hours = 3, const char* extra = "") {
    const QDateTime first(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
    QString oldest;
    for (int i = 0; i < count; ++i) {
        const QDateTime wall = first.addSecs(3600LL * hours * i);
        const int offset = offsetMinutes[i % offsetMinutes.size()];
        const QString date = QDateTime(wall.date(), wall.time(), QTimeZone(offset * 60))
                                 .toString(Qt::ISODate);
        const QString path = root + "/Calls/" + wall.toString("yyyy-MM-dd HHmm") + QStringLiteral(" Call %1.md").arg(i);
        put(path, note(date.toUtf8().constData(), extra));
        if (i == 0) oldest = path;
    }
    return oldest;
}

// A large library's newest notes come first, before the rest is read, and
// are exactly the head of the whole list: read in order of their names'
// stamps whatever zone named them, hand-named notes read first, equal dates
// in the whole list's order. The oldest note, removed as the first rows come,
// is not in the list: it was not read yet.
TEST(StreamStoreScan, FirstRowsHeadTheWholeListAndComeBeforeTheRest) {
    struct Case {
        const char* name;
        std::function<QString(const QString& root)> make;  // the oldest note to remove, or none
    };
    const Case cases[] = {
        {"stamped in UTC, with the months' dictations",
         [](const QString& root) {
             put(root + "/Dictations/2026-01 Dictations.md", note("2026-01-31T21:00:00Z"));
             // The same moment as a call: the call comes first.
             put(root + "/Dictations/2026-02 Dictations.md", note("2026-02-01T09:00:00Z"));
             return putCalls(root, 300, {0});
         }},
        {"stamped in zones from UTC-12 to UTC+14", [](const QString& root) {
             return putCalls(root, 300, {14 * 60, -12 * 60, 0, 330, -180}, 1);
         }},
        {"hand-named notes among them", [](const QString& root) {
             put(root + "/Calls/Meeting with Ann.md", note("2027-05-01T10:00:00Z"));
             put(root + "/Calls/Old notes.md", note("2020-05-01T10:00:00Z"));
             put(root + "/Calls/2026-13-40 9999 Odd.md", note("2026-01-10T10:00:00Z"));
             return putCalls(root, 250, {60});
         }},
        {"no stamps at all", [](const QString& root) {
             for (int i = 0; i < 150; ++i)
                 put(root + QStringLiteral("/Calls/note %1.md").arg(i),
                     note(QDateTime(QDate(2026, 1, 1).addDays((i * 37) % 150), QTime(9, 0), QTimeZone::utc())
                              .toString(Qt::ISODate).toUtf8().constData()));
             return QString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString oldest = c.make(dir.path());
        const QStringList whole = ids(StreamStore::scan(dir.path()).notes);
        QList<StreamNote> head;
        int handed = 0;
        const StreamStore::Scan scan = StreamStore::scan(dir.path(), {}, [&](QList<StreamNote> first) {
            head = std::move(first);
            ++handed;
            if (!oldest.isEmpty()) QFile::remove(oldest);
        });
        ASSERT_EQ(handed, 1);
        EXPECT_GE(head.size(), StreamStore::kFirstRows);
        EXPECT_EQ(ids(head), whole.mid(0, head.size()));
        QStringList rest = whole;
        rest.removeOne(oldest);
        EXPECT_EQ(ids(scan.notes), rest);
    }
    // A library of one screen is read in one go.
    QTemporaryDir small;
    putCalls(small.path(), StreamStore::kFirstRows, {0});
    bool handed = false;
    EXPECT_EQ(StreamStore::scan(small.path(), {}, [&](QList<StreamNote>) { handed = true; }).notes.size(),
              StreamStore::kFirstRows);
    EXPECT_FALSE(handed);
}

// A scan stopped while it reads (the window's store ends at a quit) opens no
// note after the stop: it ends between two files, whatever is left.
TEST(StreamStoreScan, AStopEndsTheScanBetweenTwoFiles) {
    QTemporaryDir dir;
    putCalls(dir.path(), 400, {0});
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path() + "/Calls").constData(), IN_OPEN), 0);
    int opened = 0;
    const auto countOpens = [&] {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                ++opened;
        return opened;
    };
    std::stop_source stop;
    int openedAtStop = -1;
    const StreamStore::Scan scan = StreamStore::scan(dir.path(), stop.get_token(), [&](QList<StreamNote>) {
        openedAtStop = countOpens();
        stop.request_stop();
    });
    EXPECT_EQ(countOpens(), openedAtStop);
    EXPECT_GE(openedAtStop, StreamStore::kFirstRows);
    EXPECT_LT(openedAtStop, 400);
    EXPECT_TRUE(scan.notes.isEmpty());
    ::close(watch);
}

// The store's first fill lists the first rows on their own, then the whole
// list and the projects; a rescan never shows fewer notes than it has.
TEST(StreamStoreReload, AFirstFillListsTheNewestNotesFirst) {
    QTemporaryDir dir;
    putCalls(dir.path(), 400, {0}, 3, "projects: [Zed]\n");
    put(dir.path() + "/Projects/Zed.md", "");
    put(dir.path() + "/Projects/Atlas.md", "");
    StreamStore store;
    store.setFirstRowsFirst(true);
    QStringList seen;
    QObject::connect(&store, &StreamStore::notesChanged, [&] {
        seen << QStringLiteral("notes %1%2").arg(store.notes().size()).arg(store.published() ? "" : " early");
    });
    QObject::connect(&store, &StreamStore::projectsChanged, [&] {
        QStringList pages;
        for (const ProjectCount& page : store.projects()) pages << QStringLiteral("%1 %2").arg(page.name).arg(page.count);
        seen << QStringLiteral("projects ") + pages.join(", ");
    });
    for (int reload = 0; reload < 2; ++reload) {
        SCOPED_TRACE(reload);
        seen.clear();
        QEventLoop loop;
        bool done = false;
        store.reload(dir.path(), [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(done);
        if (reload == 0) {
            ASSERT_EQ(seen.size(), 4) << seen.join(", ").toStdString();
            const qsizetype early = seen[0].section(' ', 1, 1).toInt();
            EXPECT_GE(early, StreamStore::kFirstRows);
            EXPECT_LT(early, 400);
            EXPECT_TRUE(seen[0].endsWith(" early"));
            // The pages with the first rows, not yet counted.
            EXPECT_EQ(seen[1], "projects Atlas 0, Zed 0");
            seen.remove(0, 2);
        }
        EXPECT_EQ(seen, QStringList({"notes 400", "projects Zed 400, Atlas 0"}));
    }
    // A store that does not ask for them gets the whole lists alone.
    StreamStore plain;
    int notesSignals = 0;
    QObject::connect(&plain, &StreamStore::notesChanged, [&] { ++notesSignals; });
    QEventLoop loop;
    plain.reload(dir.path(), [&] { loop.quit(); });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(notesSignals, 1);
    EXPECT_EQ(plain.notes().size(), 400);
}

StreamNote make(const char* title, NoteKind kind, const char* project, const QDateTime& date = {}) {
    StreamNote n;
    n.title = s(title);
    n.id = n.title;
    n.kind = kind;
    if (*project) n.project = s(project);
    n.date = date;
    return n;
}

TEST(StreamFilteringTest, KindProjectAndSearch) {
    const QList<StreamNote> notes = {make("Budget plan", NoteKind::Call, "Acme Mobile"),
                                     make("budget", NoteKind::Dictation, "Acme Website"),
                                     make("BUDGETS", NoteKind::Call, ""),
                                     make("Other", NoteKind::Call, "acme")};
    EXPECT_EQ(names(StreamFiltering::apply(notes, "Calls", s("Acme Website"), "budget")), QStringList({"Budget plan"}));
    EXPECT_EQ(names(StreamFiltering::apply(notes, "All", std::nullopt, "")).size(), 4);
    EXPECT_EQ(names(StreamFiltering::apply(notes, "Dictations", std::nullopt, "")), QStringList({"budget"}));
    EXPECT_EQ(names(StreamFiltering::apply(notes, "x", std::nullopt, " budget")), QStringList());
}

// A filter that leaves nothing out hands the same list back, shared rather
// than copied; one that drops notes keeps the rest in order.
TEST(StreamFilteringTest, NothingLeftOutSharesTheList) {
    const QList<StreamNote> notes = {make("Plan", NoteKind::Call, "Acme"), make("Memo", NoteKind::Dictation, ""),
                                     make("Review", NoteKind::Call, "")};
    struct Case {
        const char* kind;
        QStringList kept;
        bool shared;
    };
    for (const Case& c : {Case{"All", {"Plan", "Memo", "Review"}, true}, Case{"Calls", {"Plan", "Review"}, false},
                          Case{"Dictations", {"Memo"}, false}}) {
        SCOPED_TRACE(c.kind);
        const QList<StreamNote> listed = StreamFiltering::apply(notes, c.kind, std::nullopt, "");
        EXPECT_EQ(names(listed), c.kept);
        EXPECT_EQ(listed.constData() == notes.constData(), c.shared);
    }
}

TEST(StreamGroupingTest, OnlyNeighboursMerge) {
    const QDateTime jan5(QDate(2026, 1, 5), QTime(12, 0));
    const QDateTime jan5last(QDate(2025, 1, 5), QTime(12, 0));
    const QDateTime jan4(QDate(2026, 1, 4), QTime(12, 0));
    auto days = StreamGrouping::byDay({make("a", NoteKind::Call, "", jan5), make("b", NoteKind::Call, "", jan5last)});
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0].notes.size(), 2);
    days = StreamGrouping::byDay({make("a", NoteKind::Call, "", jan5), make("c", NoteKind::Call, "", jan4),
                                  make("b", NoteKind::Call, "", jan5last)});
    EXPECT_EQ(days.size(), 3);
    EXPECT_TRUE(StreamGrouping::byDay({}).isEmpty());
}

TEST(StreamGroupingTest, DayLabelsFollowTheLocaleOrder) {
    struct Case {
        const char* locale;
        const char* label;
    };
    const QDateTime jan5(QDate(2026, 1, 5), QTime(12, 0));
    const QLocale saved;
    for (const Case& c : {Case{"en_US", "Jan 5"}, Case{"pl_PL", "5 sty"}, Case{"de_DE", "5 Jan."}}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(StreamGrouping::dayLabel(jan5), QString::fromUtf8(c.label)) << c.locale;
    }
    QLocale::setDefault(saved);
}

// A scan that started first but ends last must not bring back a note that a
// later scan already saw deleted. The older scan is held after it has read
// the library, before it publishes, until the newer one has published.
TEST(StreamStoreReload, AnOlderScanEndingLastIsDropped) {
    QTemporaryDir dir;
    buildLibrary(dir.path());
    static QSemaphore held;
    static QSemaphore released;
    static std::atomic<int> scans{0};
    scans = 0;
    Log::setSink([](const QString& line) {
        if (line.contains(QLatin1String("stream scanned")) && scans++ == 0) {
            held.release();
            released.acquire();
        }
    });
    // Whatever fails below, the held scan goes on and the log is put back.
    struct Release {
        bool done = false;
        void now() {
            if (!done) released.release();
            done = true;
        }
        ~Release() {
            now();
            Log::setSink(nullptr);
        }
    } release;
    StreamStore store;
    bool olderDone = false;
    store.reload(dir.path(), [&] { olderDone = true; });
    ASSERT_TRUE(held.tryAcquire(1, 10000));
    ASSERT_TRUE(QFile::remove(dir.path() + "/Calls/a.md"));
    QEventLoop loop;
    bool newerDone = false;
    store.reload(dir.path(), [&] {
        newerDone = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(newerDone);
    EXPECT_FALSE(olderDone);
    const QStringList newer = names(store.notes());
    EXPECT_FALSE(newer.contains("a.md"));
    release.now();  // the older scan, which still saw "a.md", publishes now
    QDeadlineTimer deadline(10000);
    while (!olderDone && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(olderDone);  // its completion still runs
    EXPECT_EQ(names(store.notes()), newer);
}

// A FIFO or a link to a device named like a note neither holds the scan nor
// fills memory; the real notes beside them are listed.
TEST(StreamStoreScan, FifosAndDeviceLinksAreSkipped) {
    QTemporaryDir dir;
    buildLibrary(dir.path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path() + "/Calls/hold.md").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir.path() + "/Calls/zero.md"));
    ASSERT_TRUE(QFile::link("/dev/zero", dir.path() + "/Projects/Zero.md"));
    const StreamStore::Scan scan = scanWithHiddenNoteLast(dir.path());
    EXPECT_EQ(names(scan.notes), QStringList({"b.md", "a.md", "2026-01 Dictations.md", ".hidden.md"}));
}

}  // namespace
