#include "Log.h"
#include "MainWindowState.h"
#include "NoteEditor.h"
#include "NoteListModel.h"
#include "NotesChangedBus.h"
#include "PrivateDBus.h"
#include "ProposalNotices.h"
#include "SettingsPane.h"
#include "ToolRun.h"
#include "WindowFakes.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QTimeZone>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>

namespace {

using WindowLibrary::waitFor;

QStringList g_windowLog;
void keepWindowLog(const QString& line) {
    if (!line.startsWith("Quillory: stream scanned")) g_windowLog.append(line);
}

QString fileOf(const std::optional<StreamNote>& note) { return note ? QFileInfo(note->url).fileName() : QString(); }

struct WindowStateFixture {
    QTemporaryDir dir;
    FakeNoteActions actions;
    SettingsRoute route;
    MainWindowState state{actions, route, [this] { return dir.path(); }};
    WindowStateFixture() { WindowLibrary::build(dir.path()); }

    // Starts with these arguments and waits for the first scan.
    void start(const QStringList& arguments) {
        SignalCount published(&state.store(), &StreamStore::notesChanged);
        state.start(arguments);
        EXPECT_TRUE(waitFor([&] { return published.count() > 0; }));
        QCoreApplication::processEvents();
    }
    void rescan() {
        SignalCount published(&state.store(), &StreamStore::notesChanged);
        state.reloadKeepingSelection();
        EXPECT_TRUE(waitFor([&] { return published.count() > 0; }));
        QCoreApplication::processEvents();
    }
};

TEST(SettingsPanesTest, DebugPaneFromTheArguments) {
    struct Case {
        QStringList arguments;
        std::optional<SettingsPane> pane;
    };
    const QList<Case> cases{
        {{"quillory"}, std::nullopt},
        {{"quillory", "-showSettings"}, SettingsPane::General},
        {{"quillory", "-showSettings", ""}, SettingsPane::General},
        {{"quillory", "-showSettings", "AI & Privacy"}, SettingsPane::AI},
        {{"quillory", "-showSettings", "ai"}, SettingsPane::AI},
        {{"quillory", "-showSettings", "dict"}, SettingsPane::Dictation},
        {{"quillory", "-showSettings", "nothing"}, SettingsPane::General},
        {{"quillory", "-showSettings", "Vault", "-showSettings", "Calls"}, SettingsPane::Vault},
        // "Ca" is only Calls; "P" is only Projects; "" after a lower-case match of two is General.
        {{"quillory", "-showSettings", "ca"}, SettingsPane::Calls},
        {{"quillory", "-showSettings", "p"}, SettingsPane::Projects},
        {{"quillory", "-showSettings", "-showProject"}, SettingsPane::General},
    };
    for (const Case& c : cases) EXPECT_EQ(SettingsPanes::debugPane(c.arguments), c.pane) << c.arguments.join(' ').toStdString();
}

TEST(WindowStateTest, DeepLinksAtStart) {
    struct Case {
        QStringList arguments;
        MainWindowState::PaneKind pane;
        QString pageName;
        std::optional<QString> project;
        QString selected;  // file name, empty for none
    };
    const QList<Case> cases{
        {{}, MainWindowState::PaneKind::Note, {}, std::nullopt, "2026-03-09 1330 Call Zoom.md"},
        {{"-showProject", "Atlas"}, MainWindowState::PaneKind::Project, "Atlas", QString("Atlas"), {}},
        {{"-showProject"}, MainWindowState::PaneKind::Note, {}, std::nullopt, {}},
        {{"-showProject", "Nowhere", "-showPerson", "Anna"}, MainWindowState::PaneKind::Person, "Anna", std::nullopt, {}},
        // A name with a slash opens the page made from it, never a path.
        {{"-showPerson", "Anna/Bob"}, MainWindowState::PaneKind::Person, "Anna Bob", std::nullopt, {}},
        {{"-showPerson", "../Calls/2026-03-08 0915 Review"}, MainWindowState::PaneKind::Note, {}, std::nullopt, {}},
        {{"-showPerson", "../Projects/Atlas"}, MainWindowState::PaneKind::Note, {}, std::nullopt, {}},
        {{"-showSettings", "Calls"}, MainWindowState::PaneKind::Settings, {}, std::nullopt, {}},
        {{"-showProject", "Atlas", "-showSettings"}, MainWindowState::PaneKind::Project, "Atlas", QString("Atlas"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        WindowStateFixture f;
        SignalCount onboarding(&f.state, &MainWindowState::onboardingRequested);
        f.start(QStringList{"quillory"} + c.arguments);
        EXPECT_EQ(f.state.pane().kind, c.pane);
        EXPECT_EQ(f.state.pane().page ? f.state.pane().page->name : QString(), c.pageName);
        EXPECT_EQ(f.state.selectedProject(), c.project);
        EXPECT_EQ(fileOf(f.state.selection()), c.selected);
        EXPECT_EQ(onboarding.count(), 0);
    }
    WindowStateFixture f;
    SignalCount onboarding(&f.state, &MainWindowState::onboardingRequested);
    f.start({"quillory", "-showOnboarding"});
    EXPECT_EQ(onboarding.count(), 1);
}

TEST(WindowStateTest, PagePathsStayInTheirFolder) {
    const QString root = "/lib";
    EXPECT_EQ(MainWindowState::pagePath(root, "People", "Anna/Bob"), QString("/lib/People/Anna Bob.md"));
    EXPECT_EQ(MainWindowState::pagePath(root, "People", "../Calls/x"), QString("/lib/People/Calls x.md"));
    EXPECT_EQ(MainWindowState::pagePath(root, "Projects", "Client: Alpha/Beta"),
              "/lib/Projects/" + NoteEditor::sanitize("Client: Alpha/Beta") + ".md");
    EXPECT_EQ(MainWindowState::pagePath(root, "People", ".."), std::nullopt);
    EXPECT_EQ(MainWindowState::pagePath(root, "People", "  "), std::nullopt);
}

TEST(WindowStateTest, SettingsRequestsAndTokens) {
    WindowStateFixture f;
    f.start({"quillory"});
    f.state.showSettings(SettingsPane::Calls);
    const QUuid first = f.state.settingsToken();
    EXPECT_TRUE(f.state.pane().isSettings());
    EXPECT_EQ(f.state.settingsPane(), SettingsPane::Calls);
    // While the settings show, a click keeps the identity.
    f.state.showSettings(SettingsPane::General);
    EXPECT_EQ(f.state.settingsToken(), first);
    // Each request from the application gives a new identity, then clears.
    f.route.open(SettingsPane::Vault);
    const QUuid second = f.state.settingsToken();
    f.route.open(SettingsPane::Vault);
    const QUuid third = f.state.settingsToken();
    EXPECT_NE(second, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(f.state.settingsPane(), SettingsPane::Vault);
    EXPECT_TRUE(f.route.request().has_value());
    EXPECT_TRUE(waitFor([&] { return !f.route.request().has_value(); }));
    // A request made before the window showed is applied at start.
    WindowStateFixture g;
    g.route.open(SettingsPane::Dictation);
    g.start({"quillory"});
    EXPECT_TRUE(g.state.pane().isSettings());
    EXPECT_EQ(g.state.settingsPane(), SettingsPane::Dictation);
    EXPECT_EQ(fileOf(g.state.selection()), QString());
}

TEST(WindowStateTest, RescansKeepTheSelectionById) {
    WindowStateFixture f;
    f.start({"quillory"});
    const QString review = f.dir.path() + "/Calls/2026-03-08 0915 Review.md";
    f.state.select(*std::find_if(f.state.store().notes().begin(), f.state.store().notes().end(),
                                 [&](const StreamNote& n) { return n.url == review; }));
    // The file changed: the newly read note is selected.
    WindowLibrary::put(review, WindowLibrary::callNote("2026-03-08T09:15:00Z", "title: Review again\n"));
    f.rescan();
    ASSERT_TRUE(f.state.selection());
    EXPECT_EQ(f.state.selection()->title, "Review again");
    // Gone: the first listed note.
    QFile::remove(review);
    f.rescan();
    EXPECT_EQ(fileOf(f.state.selection()), "2026-03-09 1330 Call Zoom.md");
    // While a page shows, a rescan touches neither the selection nor the column.
    f.state.openPerson("Anna");
    QFile::remove(f.dir.path() + "/Calls/2026-03-09 1330 Call Zoom.md");
    f.rescan();
    EXPECT_EQ(f.state.pane().kind, MainWindowState::PaneKind::Person);
    EXPECT_EQ(fileOf(f.state.selection()), "2026-03-09 1330 Call Zoom.md");
}

TEST(WindowStateTest, FilterSearchAndProjects) {
    WindowStateFixture f;
    f.start({"quillory"});
    f.state.setFilter(MainWindowState::Filter::Dictations);
    EXPECT_EQ(fileOf(f.state.selection()), "2026-03 Dictations.md");
    f.state.setFilter(MainWindowState::Filter::Calls);
    EXPECT_EQ(fileOf(f.state.selection()), "2026-03-09 1330 Call Zoom.md");  // the first call, not restored
    // Search finds titles and file text in any case; the selection stays.
    // A title shows at once; file text once the read off the GUI thread is done.
    f.state.setSearch("REVIEW");
    EXPECT_EQ(f.state.filtered().size(), 1);
    SignalCount relisted(&f.state, &MainWindowState::listChanged);
    f.state.setSearch("BUDGET");
    EXPECT_TRUE(f.state.filtered().isEmpty());
    EXPECT_TRUE(f.state.searchingTexts());
    ASSERT_TRUE(waitFor([&] { return !f.state.searchingTexts(); }));
    EXPECT_EQ(relisted.count(), 2);  // the title matches, then the text matches
    ASSERT_EQ(f.state.filtered().size(), 1);
    EXPECT_EQ(QFileInfo(f.state.filtered().first().url).fileName(), "2026-03-09 1330 Call Zoom.md");
    // A newer search wins over one still reading; a changed file is searched again.
    f.state.setSearch("budg");
    f.state.setSearch("nothing like this");
    ASSERT_TRUE(waitFor([&] { return !f.state.searchingTexts(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.state.filtered().isEmpty());
    WindowLibrary::put(f.dir.path() + "/Calls/2026-03-07 1700 Call Teams.md",
                       WindowLibrary::callNote("2026-03-07T17:00:00Z", "projects: [Atlas]\n", "Nothing like this before."));
    f.rescan();
    ASSERT_TRUE(waitFor([&] { return f.state.filtered().size() == 1; }));
    EXPECT_EQ(QFileInfo(f.state.filtered().first().url).fileName(), "2026-03-07 1700 Call Teams.md");
    EXPECT_EQ(fileOf(f.state.selection()), "2026-03-09 1330 Call Zoom.md");
    f.state.setSearch({});
    f.state.clickProject("Atlas");
    EXPECT_EQ(f.state.pane().kind, MainWindowState::PaneKind::Project);
    EXPECT_EQ(f.state.filtered().size(), 2);
    f.state.clickProject("Atlas");
    EXPECT_EQ(f.state.pane().kind, MainWindowState::PaneKind::Note);
    EXPECT_EQ(f.state.filtered().size(), 3);
    // A project without a page narrows the list and shows the note view.
    f.state.clickProject("Nowhere");
    EXPECT_EQ(f.state.pane().kind, MainWindowState::PaneKind::Note);
    EXPECT_TRUE(f.state.filtered().isEmpty());
}

TEST(WindowStateTest, DeletesAfterConfirmation) {
    Log::setSink(keepWindowLog);
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "working");
        g_windowLog.clear();
        WindowStateFixture f;
        f.actions.fail = fail;
        f.start({"quillory"});
        const StreamNote selected = *f.state.selection();
        f.state.requestDelete(selected);
        f.state.cancelDelete();
        EXPECT_FALSE(f.state.pendingDelete());
        EXPECT_TRUE(f.actions.calls.isEmpty());
        f.state.requestDelete(selected);
        SignalCount published(&f.state.store(), &StreamStore::notesChanged);
        f.state.deletePending();
        EXPECT_FALSE(f.state.pendingDelete());
        EXPECT_EQ(f.actions.calls, QStringList{"trash 2026-03-09 1330 Call Zoom.md"});
        if (fail) {
            ASSERT_EQ(g_windowLog.size(), 1);
            EXPECT_EQ(g_windowLog[0], "Quillory: delete failed: The note could not be moved.");
            EXPECT_EQ(fileOf(f.state.selection()), "2026-03-09 1330 Call Zoom.md");
            QCoreApplication::processEvents();
            EXPECT_EQ(published.count(), 0);
        } else {
            EXPECT_TRUE(waitFor([&] { return published.count() > 0; }));
            QCoreApplication::processEvents();
            EXPECT_EQ(fileOf(f.state.selection()), "2026-03-08 0915 Review.md");
        }
    }
    Log::setSink(nullptr);
}

// After a trash the selection goes to the note below, or above at the end;
// trashing a note that is not selected leaves the selection alone.
TEST(WindowStateTest, TrashSelectsTheNeighbour) {
    struct Case {
        const char* selected;
        const char* trashed;
        const char* after;
    };
    for (const Case& c : {Case{"2026-03-08 0915 Review.md", "2026-03-08 0915 Review.md", "2026-03-07 1700 Call Teams.md"},
                          Case{"2026-03-07 1700 Call Teams.md", "2026-03-07 1700 Call Teams.md", "2026-03-08 0915 Review.md"},
                          Case{"2026-03-07 1700 Call Teams.md", "2026-03-09 1330 Call Zoom.md", "2026-03-07 1700 Call Teams.md"}}) {
        SCOPED_TRACE(c.trashed);
        WindowStateFixture f;
        f.start({"quillory"});
        auto byName = [&](const char* name) {
            for (const StreamNote& note : f.state.store().notes())
                if (QFileInfo(note.url).fileName() == name) return note;
            ADD_FAILURE() << name;
            return StreamNote{};
        };
        f.state.select(byName(c.selected));
        f.state.requestDelete(byName(c.trashed));
        SignalCount published(&f.state.store(), &StreamStore::notesChanged);
        f.state.deletePending();
        ASSERT_TRUE(waitFor([&] { return published.count() > 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(fileOf(f.state.selection()), c.after);
    }
    // The last note left: nothing is selected.
    WindowStateFixture f;
    f.start({"quillory"});
    f.state.setFilter(MainWindowState::Filter::Dictations);
    f.state.requestDelete(*f.state.selection());
    SignalCount published(&f.state.store(), &StreamStore::notesChanged);
    f.state.deletePending();
    ASSERT_TRUE(waitFor([&] { return published.count() > 0; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.state.selection());
}

TEST(WindowStateTest, ProposalDecisions) {
    struct Case {
        MainWindowState::Decision decision;
        bool fail;
        QStringList calls;
        int posted;
        int logged;
    };
    const QList<Case> cases{
        {MainWindowState::Decision::Confirm, false, {"confirm n.md Remote 1 Anna", "rerun n.md"}, 1, 0},
        {MainWindowState::Decision::Dismiss, false, {"dismiss n.md Remote 1 Anna"}, 1, 0},
        {MainWindowState::Decision::Confirm, true, {"confirm n.md Remote 1 Anna"}, 0, 1},
    };
    Log::setSink(keepWindowLog);
    for (const Case& c : cases) {
        g_windowLog.clear();
        WindowStateFixture f;
        f.actions.fail = c.fail;
        StreamNote note;
        note.id = note.url = f.dir.path() + "/Calls/n.md";
        SignalCount posted(ProposalNotices::instance(), &ProposalNotices::decidedElsewhere);
        SignalCount published(&f.state.store(), &StreamStore::notesChanged);
        f.state.decide(c.decision, note, "Remote 1", "Anna");
        EXPECT_EQ(f.actions.calls, c.calls);
        EXPECT_EQ(posted.count(), c.posted);
        if (c.posted) {
            EXPECT_EQ(posted.argument(0).toString(), note.url);
        }
        EXPECT_EQ(g_windowLog.size(), c.logged);
        if (c.logged) {
            EXPECT_EQ(g_windowLog[0], "Quillory: note edit failed: The note could not be read.");
        }
        // A decision that went through rescans; a failed one does not.
        if (c.posted) {
            EXPECT_TRUE(waitFor([&] { return published.count() > 0; }));
        }
    }
    Log::setSink(nullptr);
}

QList<StreamNote> manyNotes(int count, int skip = -1, const QString& extraId = {}) {
    QList<StreamNote> notes;
    if (!extraId.isEmpty()) {
        StreamNote n;
        n.id = n.url = extraId;
        n.title = "fresh";
        n.date = QDateTime(QDate(2026, 6, 1), QTime(12, 0), QTimeZone::utc());
        notes.append(n);
    }
    for (int i = 0; i < count; ++i) {
        if (i == skip) continue;
        StreamNote n;
        n.id = n.url = QStringLiteral("/lib/Calls/%1.md").arg(i, 4, 10, QLatin1Char('0'));
        n.title = QStringLiteral("Note %1").arg(i);
        n.date = QDateTime(QDate(2026, 5, 30), QTime(12, 0), QTimeZone::utc()).addSecs(-3600 * 5 * i);
        notes.append(n);
    }
    return notes;
}

TEST(NoteListModelTest, RescansUpdateRowsInPlace) {
    NoteListModel model;
    QListView view;
    view.setModel(&model);
    view.resize(280, 400);
    model.setNotes(manyNotes(300));
    view.show();
    QCoreApplication::processEvents();
    const int row = model.rowOf("/lib/Calls/0150.md");
    view.selectionModel()->setCurrentIndex(model.index(row), QItemSelectionModel::ClearAndSelect);
    view.scrollTo(model.index(row), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    const int scrolled = view.verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });

    // A new note on top, one gone further down, one changed.
    QList<StreamNote> next = manyNotes(300, 200, "/lib/Calls/new.md");
    next[151].title = "Renamed";  // note 0150 (after the new one at 0)
    model.setNotes(next);
    QCoreApplication::processEvents();
    EXPECT_EQ(resets, 0);
    QStringList keys;
    for (int r = 0; r < model.rowCount(); ++r) keys << model.entry(r).key;
    NoteListModel fresh;
    fresh.setNotes(next);
    QStringList wanted;
    for (int r = 0; r < fresh.rowCount(); ++r) wanted << fresh.entry(r).key;
    EXPECT_EQ(keys, wanted);
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(model.entry(selected.first().row()).note().title, "Renamed");
    EXPECT_GE(view.verticalScrollBar()->value(), scrolled);  // not back at the top
    // Reordered and emptied lists come out right too.
    QList<StreamNote> reversed = manyNotes(20);
    std::reverse(reversed.begin(), reversed.end());
    model.setNotes(reversed);
    fresh.setNotes(reversed);
    ASSERT_EQ(model.rowCount(), fresh.rowCount());
    for (int r = 0; r < model.rowCount(); ++r) EXPECT_EQ(model.entry(r), fresh.entry(r));
    model.setNotes({});
    EXPECT_EQ(model.rowCount(), 0);
}

// A first fill's whole list after its first rows adds the rows below in one
// go and moves, removes or resets none above.
TEST(NoteListModelTest, TheWholeListAfterTheFirstRowsComesBelowThem) {
    NoteListModel model;
    model.setNotes(manyNotes(300).mid(0, 30));
    QStringList signalsSeen;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { signalsSeen << QStringLiteral("insert %1-%2").arg(first).arg(last); });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { signalsSeen << "remove"; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { signalsSeen << "move"; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { signalsSeen << "reset"; });
    const int firstRows = model.rowCount();
    const QList<StreamNote> whole = manyNotes(300);
    model.setNotes(whole);
    NoteListModel fresh;
    fresh.setNotes(whole);
    ASSERT_EQ(model.rowCount(), fresh.rowCount());
    EXPECT_EQ(signalsSeen, QStringList({QStringLiteral("insert %1-%2").arg(firstRows).arg(fresh.rowCount() - 1)}));
    for (int r = 0; r < model.rowCount(); ++r) EXPECT_EQ(model.entry(r), fresh.entry(r)) << r;
    // Every row reads the whole list now, none the first rows' own.
    for (int r = 0; r < model.rowCount(); ++r) {
        if (!model.entry(r).header) {
            EXPECT_EQ(model.entry(r).notes.constData(), whole.constData()) << r;
        }
    }
}

// The rows take over a list of their own; a list still shared with its
// caller (the store's, when no filter drops a note) is read, never emptied.
TEST(NoteListModelTest, ASharedListIsLeftWhole) {
    const QList<StreamNote> kept = manyNotes(40);
    NoteListModel shared;
    shared.setNotes(kept);
    NoteListModel owned;
    owned.setNotes(manyNotes(40));
    EXPECT_EQ(kept, manyNotes(40));
    ASSERT_EQ(shared.rowCount(), owned.rowCount());
    for (int r = 0; r < shared.rowCount(); ++r) EXPECT_EQ(shared.entry(r), owned.entry(r));
    EXPECT_EQ(owned.entry(1).note().title, "Note 0");
    // A rescan with the same notes leaves no row on the older scan's list.
    const QList<StreamNote> again = manyNotes(40);
    shared.setNotes(again);
    for (int r = 0; r < shared.rowCount(); ++r) {
        if (!shared.entry(r).header) {
            EXPECT_EQ(shared.entry(r).notes.constData(), again.constData()) << r;
        }
    }
}

TEST(NotesChangedBusTest, OtherSendersOnly) {
    PrivateDBus bus;
    QDBusConnection connection = bus.connection();
    NotesChangedBus listener(connection);
    ASSERT_TRUE(listener.isListening());
    SignalCount heard(&listener, &NotesChangedBus::notesChanged);
    // Our own broadcast is not heard again.
    connection.send(QDBusMessage::createSignal("/com/quillory/app", "com.quillory.app", "NotesDidChange"));
    ToolRun::check("dbus-send", {"--session", "--type=signal", "/com/quillory/app", "com.quillory.app.NotesDidChange"});
    EXPECT_TRUE(waitFor([&] { return heard.count() >= 1; }));
    waitFor([] { return false; }, 200);  // a second delivery would arrive in this time
    EXPECT_EQ(heard.count(), 1);
}

std::atomic<int> g_scans{0};
// The first scan waits in its log line until the test lets it go.
QSemaphore g_release;
std::atomic<bool> g_holdFirst{false};
void countScans(const QString& line) {
    if (!line.startsWith("Quillory: stream scanned")) return;
    if (++g_scans == 1 && g_holdFirst) g_release.acquire();
}

TEST(NotesChangedBusTest, ABurstFromAnotherProcessCostsTwoScans) {
    PrivateDBus bus;
    WindowStateFixture f;
    f.start({"quillory"});
    NotesChangedBus listener(bus.connection());
    ASSERT_TRUE(listener.isListening());
    QObject::connect(&listener, &NotesChangedBus::notesChanged, &f.state, &MainWindowState::reloadKeepingSelection);
    SignalCount heard(&listener, &NotesChangedBus::notesChanged);
    g_scans = 0;
    g_holdFirst = true;
    Log::setSink(countScans);
    // A scan is under way while the whole burst arrives.
    f.state.reloadKeepingSelection();
    {
        QDBusConnection other = QDBusConnection::connectToBus(bus.address(), "another-process");
        ASSERT_TRUE(other.isConnected());
        for (int i = 0; i < 500; ++i)
            other.send(QDBusMessage::createSignal("/com/quillory/app", "com.quillory.app", "NotesDidChange"));
        EXPECT_TRUE(waitFor([&] { return heard.count() == 500; }));
    }
    QDBusConnection::disconnectFromBus("another-process");
    g_release.release();
    EXPECT_TRUE(waitFor([&] { return g_scans >= 2 && !f.state.store().scanning(); }));
    StreamStore::waitForScans();
    QCoreApplication::processEvents();
    Log::setSink(nullptr);
    g_holdFirst = false;
    EXPECT_EQ(g_scans.load(), 2) << "the running scan and one after it answer the burst";
    EXPECT_EQ(f.state.store().notes().size(), StreamStore::scan(f.dir.path()).notes.size());
}

// A note the owner opens while a rescan runs stays open when the scan comes
// in: the scan began with another note selected, and keeps the one chosen
// since, as the list shows it then.
TEST(WindowStateTest, ANoteChosenWhileARescanRunsStaysChosen) {
    WindowStateFixture f;
    f.start({"quillory"});
    ASSERT_EQ(fileOf(f.state.selection()), "2026-03-09 1330 Call Zoom.md");
    g_scans = 0;
    g_holdFirst = true;
    Log::setSink(countScans);
    f.state.reloadKeepingSelection();
    ASSERT_TRUE(waitFor([] { return g_scans >= 1; }));
    const QString review = f.dir.path() + "/Calls/2026-03-08 0915 Review.md";
    f.state.select(*std::find_if(f.state.store().notes().begin(), f.state.store().notes().end(),
                                 [&](const StreamNote& n) { return n.url == review; }));
    g_release.release();
    EXPECT_TRUE(waitFor([&] { return !f.state.store().scanning(); }));
    StreamStore::waitForScans();
    QCoreApplication::processEvents();
    Log::setSink(nullptr);
    g_holdFirst = false;
    EXPECT_EQ(fileOf(f.state.selection()), "2026-03-08 0915 Review.md");
}

}  // namespace
