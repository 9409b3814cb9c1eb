#include "CallReruns.h"
#include "LibraryRebuild.h"
#include "LibraryWriteLock.h"
#include "Log.h"
#include "MainWindow.h"
#include "NoteListModel.h"
#include "NotesChangedSource.h"
#include "ReadingPane.h"
#include "PrivateDBus.h"
#include "QuitRoutine.h"
#include "ToolRun.h"
#include "TranscriptView.h"
#include "WindowFakes.h"

#include <QApplication>
#include <QLabel>
#include <QDBusConnection>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QStackedWidget>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using WindowLibrary::waitFor;

// A call run as the window sees it: the note's file rewritten with what the
// run wrote, when the run ends.
class WritingReruns : public CallReruns {
public:
    QByteArray written;

    QString regenerate(const QString& notePath, const QString&, const QString&) override { return write(notePath); }
    QString retranscribe(const QString& notePath, const QString&, const QString&, const std::optional<QString>&) override {
        return write(notePath);
    }
    void scheduleSummaryRegeneration(const QString&, const QString&, const QString&, std::chrono::milliseconds) override {}
    bool isSummaryRegenPending(const QString&) override { return false; }
    std::optional<QString> callSpeechModel() const override { return QStringLiteral("Whisper large-v3"); }

private:
    QString write(const QString& notePath) {
        WindowLibrary::put(notePath, written);
        return notePath;
    }
};

struct OpenWindow {
    QTemporaryDir dir;
    FakeNoteActions actions;
    SettingsRoute route;
    NotesChangedSource notesChanged;
    WritingReruns reruns;
    std::optional<SettingsPane> settingsAsked;
    std::unique_ptr<MainWindow> window;

    explicit OpenWindow(const QDBusConnection& bus = QDBusConnection(QString()),
                        const std::function<void(const QString& root)>& beforeOpen = {}) {
        WindowLibrary::build(dir.path());
        if (beforeOpen) beforeOpen(dir.path());
        MainWindow::Services services;
        services.actions = &actions;
        services.route = &route;
        services.notesChanged = &notesChanged;
        services.reruns = &reruns;
        services.bus = bus;
        services.root = [this] { return dir.path(); };
        services.owner = "Owner";
        services.arguments = [] { return QStringList{"quillory"}; };
        services.settingsView = [this](SettingsPane pane, QWidget* parent) {
            settingsAsked = pane;
            auto* view = new QWidget(parent);
            view->setObjectName("settings");
            return view;
        };
        window = std::make_unique<MainWindow>(services);
        SignalCount published(&window->state().store(), &StreamStore::notesChanged);
        window->open();
        EXPECT_TRUE(waitFor([&] { return published.count() > 0 && window->state().selection().has_value(); }));
    }
    QString selectedRowId() const {
        const QModelIndexList rows = window->noteList()->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : window->noteModel()->entry(rows.first().row()).key;
    }
};

TEST(MainWindowTest, ListSelectionAndReadingColumn) {
    OpenWindow w;
    EXPECT_EQ(w.window->noteModel()->rowCount(), 6);  // three calls, each under its day
    EXPECT_EQ(QFileInfo(w.selectedRowId()).fileName(), "2026-03-09 1330 Call Zoom.md");
    EXPECT_EQ(w.window->reading()->currentWidget(), static_cast<QWidget*>(w.window->noteView()));
    // Choosing another row selects its note.
    const int row = w.window->noteModel()->rowOf(w.dir.path() + "/Calls/2026-03-08 0915 Review.md");
    w.window->noteList()->selectionModel()->setCurrentIndex(w.window->noteModel()->index(row),
                                                          QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(QFileInfo(w.window->state().selection()->url).fileName(), "2026-03-08 0915 Review.md");
    // The settings entry opens the settings in the reading column.
    for (QPushButton* b : w.window->findChildren<QPushButton*>())
        if (b->text().endsWith("Settings")) b->click();
    EXPECT_TRUE(w.settingsAsked.has_value());
    EXPECT_EQ(w.window->reading()->currentWidget()->objectName(), "settings");
    // The window is hidden, not ended, by closing it.
    w.window->close();
    EXPECT_FALSE(w.window->isVisible());
}

// Start-up's index rebuild runs beside the window: the list fills from the
// notes on disk while the rebuild still waits for its turn.
TEST(MainWindowTest, TheListFillsWhileTheLibraryIsRebuilt) {
    LibraryRebuild rebuild;
    std::optional<LibraryWriteLock> pageEdit;
    pageEdit.emplace();  // holds the rebuild back
    OpenWindow w(QDBusConnection(QString()), [&](const QString& root) { rebuild.start(root, "Owner"); });
    EXPECT_EQ(w.window->noteModel()->rowCount(), 6);
    EXPECT_FALSE(rebuild.finished());
    EXPECT_FALSE(QFileInfo::exists(w.dir.path() + "/INDEX.md"));
    pageEdit.reset();
    rebuild.wait();
    EXPECT_TRUE(QFileInfo::exists(w.dir.path() + "/INDEX.md"));
}

// A window over a library folder with fake note actions, not opened yet.
struct LibraryWindow {
    FakeNoteActions actions;
    SettingsRoute route;
    MainWindow window;
    explicit LibraryWindow(const QString& root) : window(services(root)) {}

private:
    MainWindow::Services services(const QString& root) {
        MainWindow::Services services;
        services.actions = &actions;
        services.route = &route;
        services.root = [root] { return root; };
        services.owner = "Owner";
        services.arguments = [] { return QStringList{"quillory"}; };
        return services;
    }
};

// The reading column calls the library empty only once a scan has seen it:
// before that, a large library is still being read.
TEST(MainWindowTest, AnEmptyLibraryIsSaidOnceItHasBeenRead) {
    QTemporaryDir dir;
    LibraryWindow opened(dir.path());
    MainWindow& window = opened.window;
    window.open();
    // The scan's answer is queued to this thread, so it cannot have arrived.
    auto* placeholder = qobject_cast<QLabel*>(window.reading()->currentWidget());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "");
    EXPECT_TRUE(waitFor([&] { return window.state().store().published(); }));
    EXPECT_EQ(window.reading()->currentWidget(), placeholder);
    EXPECT_EQ(placeholder->text(), "Nothing here yet. Make a call or dictate something.");
}

// 300 calls five hours apart from 2026-01-01 09:00 UTC, one in three of
// project Borealis and the rest of Atlas, and the two project pages.
void putLargeLibrary(const QString& root) {
    const QDateTime first(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::utc());
    for (int i = 0; i < 300; ++i) {
        const QDateTime start = first.addSecs(3600LL * 5 * i);
        WindowLibrary::put(root + "/Calls/" + start.toString("yyyy-MM-dd HHmm") + QStringLiteral(" Call %1.md").arg(i),
                           WindowLibrary::callNote(start.toString(Qt::ISODate).toUtf8().constData(),
                                                   i % 3 ? "projects: [Atlas]\n" : "projects: [Borealis]\n"));
    }
    WindowLibrary::put(root + "/Projects/Atlas.md", "");
    WindowLibrary::put(root + "/Projects/Borealis.md", "");
}

// A large library lists its newest notes and its projects, not yet counted,
// before the rest is read; the whole list then comes below those rows, the
// counts beside the projects, and nothing above the rows moves.
TEST(MainWindowTest, ALargeLibraryListsItsNewestNotesFirst) {
    QTemporaryDir dir;
    putLargeLibrary(dir.path());
    // The whole list waits, read, until the first rows have been looked at.
    static QSemaphore read;
    static QSemaphore go;
    Log::setSink([](const QString& line) {
        if (!line.contains(QLatin1String("stream scanned"))) return;
        read.release();
        go.acquire();
    });
    struct Release {
        bool done = false;
        void now() {
            if (!done) go.release();
            done = true;
        }
        ~Release() {
            now();
            Log::setSink(nullptr);
        }
    } release;
    LibraryWindow opened(dir.path());
    MainWindow& window = opened.window;
    window.resize(880, 540);
    window.open();
    ASSERT_TRUE(read.tryAcquire(1, 20000));
    ASSERT_TRUE(waitFor([&] { return window.noteModel()->rowCount() > 0; }));
    // The list lays its rows out later, on a slow machine much later.
    ASSERT_TRUE(waitFor([&] { return window.noteList()->indexAt(QPoint(1, 1)).isValid(); }));
    QTest::qWait(100);  // the layout settles
    const auto texts = [&] {
        QStringList out;
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->isVisible() && (label->text().contains("Atlas") || label->text().contains("Borealis") ||
                                       label->text() == "200" || label->text() == "100"))
                out << label->text();
        out.sort();
        return out;
    };
    const QModelIndex topRow = window.noteList()->indexAt(QPoint(1, 1));
    const int listTop = window.noteList()->mapTo(&window, QPoint(0, 0)).y();
    const int firstRows = window.noteModel()->rowCount();
    EXPECT_GE(firstRows, StreamStore::kFirstRows);
    EXPECT_FALSE(window.state().store().published());
    EXPECT_EQ(texts(), QStringList({"Atlas", "Borealis"}));

    release.now();
    ASSERT_TRUE(waitFor([&] { return window.state().store().published(); }));
    QTest::qWait(100);
    EXPECT_GT(window.noteModel()->rowCount(), firstRows);
    EXPECT_EQ(texts(), QStringList({"100", "200", "Atlas", "Borealis"}));
    EXPECT_EQ(window.noteList()->mapTo(&window, QPoint(0, 0)).y(), listTop);
    // Once laid out again, the row at the top is the one that was there.
    EXPECT_TRUE(waitFor([&] { return window.noteList()->indexAt(QPoint(1, 1)) == topRow; }))
        << window.noteList()->indexAt(QPoint(1, 1)).row() << " at the top, not " << topRow.row();
    EXPECT_EQ(window.noteModel()->entry(1).key, dir.filePath("Calls/2026-03-04 1600 Call 299.md"));
}

// A window's fill held after it has read the library and before the whole
// list goes to the window, until `letThrough`, or until a watchdog gives up
// after 20 s on a window that cannot go on without it (then `gaveUp`).
class HeldFill {
public:
    HeldFill() {
        Log::setSink([](const QString& line) {
            if (!line.contains(QLatin1String("stream scanned"))) return;
            read().release();
            go().acquire();
        });
        m_watchdog = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::seconds(20), [this] { return m_let; })) return;
            m_let = true;
            m_gaveUp = true;
            go().release();
        });
    }
    ~HeldFill() {
        letThrough();
        m_watchdog.join();
        Log::setSink(nullptr);
    }
    bool waitUntilRead() { return read().tryAcquire(1, 20000); }
    void letThrough() {
        {
            std::lock_guard lock(m_mutex);
            if (m_let) return;
            m_let = true;
        }
        m_wake.notify_all();
        go().release();
    }
    bool gaveUp() const { return m_gaveUp; }

private:
    static QSemaphore& read() {
        static QSemaphore semaphore;
        return semaphore;
    }
    static QSemaphore& go() {
        static QSemaphore semaphore;
        return semaphore;
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_let = false;
    std::atomic<bool> m_gaveUp{false};
    std::thread m_watchdog;
};

// On one core Qt's global thread pool, on which Qt's painting splits its
// fills, has one thread. A large library's window still paints its first
// rows while the fill is under way, and a quit then ends the window without
// waiting for the fill.
TEST(MainWindowTest, FirstRowsAndTheQuitDoNotWaitForTheFillOnOneCore) {
    QThreadPool& qtPool = *QThreadPool::globalInstance();
    const int threads = qtPool.maxThreadCount();
    qtPool.setMaxThreadCount(1);
    QTemporaryDir dir;
    putLargeLibrary(dir.path());
    {
        HeldFill fill;
        auto opened = std::make_unique<LibraryWindow>(dir.path());
        MainWindow& window = opened->window;
        window.resize(880, 540);
        window.open();
        ASSERT_TRUE(fill.waitUntilRead());
        ASSERT_TRUE(waitFor([&] { return window.noteModel()->rowCount() > 0; }));
        EXPECT_TRUE(waitFor([&] { return window.noteList()->indexAt(QPoint(1, 1)).isValid(); }));
        window.repaint();
        EXPECT_FALSE(window.state().store().published());
        EXPECT_FALSE(fill.gaveUp()) << "the first rows were painted only once the fill could go on";

        // The quit comes through the event loop, as a signal's does.
        QuitRoutine quit;
        quit.setExit([](int) {});
        quit.addStop("window", [&] { opened.reset(); });
        QMetaObject::invokeMethod(&quit, &QuitRoutine::quit, Qt::QueuedConnection);
        ASSERT_TRUE(waitFor([&] { return quit.hasRun(); }));
        EXPECT_EQ(opened, nullptr);
        EXPECT_FALSE(fill.gaveUp()) << "the quit waited for the fill";
    }
    // The fill, let through, ends without a window to publish to.
    StreamStore::waitForScans();
    qtPool.setMaxThreadCount(threads);
}

TEST(MainWindowTest, DeleteAsksFirst) {
    OpenWindow w;
    const StreamNote note = *w.window->state().selection();
    w.window->state().requestDelete(note);
    QMessageBox* dialog = w.window->deleteDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), "Delete \"" + note.title + "\"?");
    EXPECT_EQ(dialog->informativeText(), "The note and its audio move to the Trash.");
    QAbstractButton* move = nullptr;
    for (QAbstractButton* b : dialog->buttons())
        if (b->text() == "Move to Trash") move = b;
    ASSERT_NE(move, nullptr);
    // Return answers Cancel: nothing goes to the Trash by a stray key.
    ASSERT_NE(dialog->defaultButton(), nullptr);
    EXPECT_EQ(dialog->defaultButton()->text(), "Cancel");
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
    QTest::keyClick(dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(w.actions.calls.isEmpty());
    EXPECT_FALSE(w.window->state().pendingDelete().has_value());
    // The closed question goes as the window's event loop would take it away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(w.window->deleteDialog(), nullptr);
    w.window->state().requestDelete(note);
    dialog = w.window->deleteDialog();
    ASSERT_NE(dialog, nullptr);
    for (QAbstractButton* b : dialog->buttons())
        if (b->text() == "Move to Trash") move = b;
    move->click();
    EXPECT_EQ(w.actions.calls, QStringList{"trash 2026-03-09 1330 Call Zoom.md"});
    EXPECT_TRUE(waitFor([&] { return w.window->noteModel()->rowOf(note.id) < 0; }));
    EXPECT_EQ(QFileInfo(w.selectedRowId()).fileName(), "2026-03-08 0915 Review.md");
}

TEST(MainWindowTest, KeyboardHabits) {
    OpenWindow w;
    w.window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == w.window.get(); }));
    QListView* list = w.window->noteList();
    list->setFocus();
    // The arrow keys pass over the day headers and stop at the ends.
    struct Press {
        Qt::Key key;
        const char* selected;
    };
    for (const Press& p : {Press{Qt::Key_Down, "2026-03-08 0915 Review.md"}, Press{Qt::Key_Down, "2026-03-07 1700 Call Teams.md"},
                           Press{Qt::Key_Down, "2026-03-07 1700 Call Teams.md"}, Press{Qt::Key_Up, "2026-03-08 0915 Review.md"},
                           Press{Qt::Key_Up, "2026-03-09 1330 Call Zoom.md"}, Press{Qt::Key_Up, "2026-03-09 1330 Call Zoom.md"}}) {
        QTest::keyClick(list, p.key);
        EXPECT_EQ(QFileInfo(w.selectedRowId()).fileName(), p.selected);
        EXPECT_EQ(QFileInfo(w.window->state().selection()->url).fileName(), p.selected);
        EXPECT_FALSE(w.window->noteModel()->entry(list->currentIndex().row()).header);
    }
    // Ctrl+F goes to the search field, Esc empties it and gives the list the keys back.
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return w.window->searchField()->hasFocus(); }));
    // The clear button is there once text is (its icon waits for the first text).
    QTest::keyClicks(w.window->searchField(), "review");
    EXPECT_EQ(w.window->state().search(), "review");
    EXPECT_TRUE(w.window->searchField()->isClearButtonEnabled());
    QTest::keyClick(w.window->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(w.window->searchField()->text().isEmpty());
    EXPECT_TRUE(w.window->state().search().isEmpty());
    EXPECT_TRUE(waitFor([&] { return list->hasFocus(); }));
}

// A person page goes back to what it was opened from by Esc, Alt+Left or a
// click on the note still lit in the list; Esc while typing on the page stays.
TEST(MainWindowTest, APersonPageHasAWayBack) {
    OpenWindow w;
    w.window->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == w.window.get(); }));
    MainWindowState& state = w.window->state();
    QListView* list = w.window->noteList();
    const QString selected = state.selection()->id;
    auto shown = [&] { return state.pane().kind; };
    auto openAnna = [&] {
        state.openPerson("Anna");
        EXPECT_EQ(shown(), MainWindowState::PaneKind::Person);
        QApplication::processEvents();
    };
    struct Way {
        const char* name;
        std::function<void()> go;
    };
    const Way ways[] = {
        {"Esc in the list", [&] { QTest::keyClick(list, Qt::Key_Escape); }},
        {"Esc on the page", [&] {
             w.window->pageView()->setFocus();
             QTest::keyClick(w.window->pageView(), Qt::Key_Escape);
         }},
        {"Alt+Left", [&] { QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier); }},
        {"a click on the lit note", [&] {
             const QRect row = list->visualRect(w.window->noteModel()->index(w.window->noteModel()->rowOf(selected)));
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        list->setFocus();
        openAnna();
        way.go();
        EXPECT_EQ(shown(), MainWindowState::PaneKind::Note);
        EXPECT_EQ(state.selection()->id, selected);
        EXPECT_EQ(w.window->reading()->currentWidget(), static_cast<QWidget*>(w.window->noteView()));
    }
    // Typing an alias: Esc does not throw the page and the typing away.
    openAnna();
    QLineEdit* alias = nullptr;
    for (QLineEdit* field : w.window->pageView()->findChildren<QLineEdit*>())
        if (field->placeholderText() == "add alias") alias = field;
    ASSERT_NE(alias, nullptr);
    alias->setFocus();
    QTest::keyClicks(alias, "Ann");
    QTest::keyClick(alias, Qt::Key_Escape);
    EXPECT_EQ(shown(), MainWindowState::PaneKind::Person);
    // The search field's Esc still empties it and leaves the page alone.
    QTest::keyClick(list, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return w.window->searchField()->hasFocus(); }));
    QTest::keyClicks(w.window->searchField(), "zz");
    QTest::keyClick(w.window->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(w.window->searchField()->text().isEmpty());
    EXPECT_EQ(shown(), MainWindowState::PaneKind::Person);
    // From a project page, back leads to that page.
    state.clickProject("Atlas");
    ASSERT_EQ(shown(), MainWindowState::PaneKind::Project);
    openAnna();
    QTest::keyClick(list, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(shown(), MainWindowState::PaneKind::Project);
    // Nothing else goes anywhere on Esc.
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(shown(), MainWindowState::PaneKind::Project);
}

// A call note as a run leaves it without a language model: filed with its
// recording, then with `turns` turns of the owner and two remote voices.
QByteArray callRunNote(const char* status, int turns) {
    QByteArray text = QByteArray("---\ndate: 2026-03-09T13:30:00Z\nduration: 3m\nlabel: Call Zoom\n"
                                 "audio: recordings/2026-03-09_1330-AB.m4a\ncapture: complete\n") +
                      (turns > 0 ? "participants: [Owner]\n" : "") + "status: " + status + "\n---\n\n# Call Zoom\n";
    if (turns == 0) return text;
    text += "\n## Conversation\n\n";
    for (int i = 0; i < turns; ++i) {
        const QByteArray speaker = i % 2 ? "Remote " + QByteArray::number(1 + i / 2 % 2) : QByteArray("Owner");
        const QByteArray stamp = QString::asprintf("00:%02d:%02d", i * 5 / 60, i * 5 % 60).toUtf8();
        text += "**" + speaker + "** [" + stamp + "]: Turn " + QByteArray::number(i) +
                " goes over the plan and the budget once more.\n\n";
    }
    return text;
}

// A note open while its file is written shows what was written when the
// window learns of it: from a run in this program, from one in another
// program, from the pane's own Regenerate, a conversation rewritten with the
// listing unchanged, or a run that ended while a person page showed. The
// scroll position and the playhead stay.
TEST(MainWindowTest, AnOpenNoteShowsWhatItsRunWrote) {
    enum class Seen { Signal, Bus, Regenerate, BackFromAPage };
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
        Seen seen;
        int turns;     // shown after
        int scrolled;  // where the pane was scrolled to before
    };
    const Case cases[] = {
        {"a run in this program", callRunNote("transcribing", 0), callRunNote("analysis failed", 8), Seen::Signal, 8, 0},
        {"a run in another program", callRunNote("recorded", 0), callRunNote("analysis failed", 8), Seen::Bus, 8, 0},
        {"Regenerate", callRunNote("transcription failed", 0), callRunNote("analysis failed", 8), Seen::Regenerate, 8, 0},
        {"the conversation alone", callRunNote("analysis failed", 40), callRunNote("analysis failed", 48), Seen::Signal, 48, 300},
        {"back from a person page", callRunNote("transcribing", 0), callRunNote("analysis failed", 8), Seen::BackFromAPage, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PrivateDBus> bus;
        if (c.seen == Seen::Bus) bus.emplace();
        const QString file = "/Calls/2026-03-09 1330 Call Zoom.md";
        OpenWindow w(bus ? bus->connection() : QDBusConnection(QString()), [&](const QString& root) {
            WindowLibrary::put(root + file, c.before);
            // Regenerate transcribes it from its recording.
            if (c.seen == Seen::Regenerate) WindowLibrary::put(root + "/recordings/2026-03-09_1330-AB.m4a", "not really audio");
        });
        ReadingPane* pane = w.window->noteView();
        ASSERT_EQ(w.window->state().selection()->url, w.dir.path() + file);
        ASSERT_TRUE(waitFor([&] { return pane->body().has_value(); }));
        QScrollBar* bar = pane->verticalScrollBar();
        ASSERT_TRUE(waitFor([&] { return bar->maximum() >= c.scrolled; }));
        bar->setValue(c.scrolled);
        pane->transcript()->setPlayhead(12);
        w.reruns.written = c.after;
        switch (c.seen) {
        case Seen::Signal:
            WindowLibrary::put(w.dir.path() + file, c.after);
            emit w.notesChanged.notesChanged();
            break;
        case Seen::Bus:
            WindowLibrary::put(w.dir.path() + file, c.after);
            ToolRun::check("dbus-send", {"--session", "--type=signal", "/com/quillory/app", "com.quillory.app.NotesDidChange"});
            break;
        case Seen::BackFromAPage:
            w.window->state().openPerson("Anna");
            WindowLibrary::put(w.dir.path() + file, c.after);
            emit w.notesChanged.notesChanged();
            ASSERT_TRUE(waitFor([&] { return !w.window->state().store().scanning(); }));
            w.window->state().back();
            break;
        case Seen::Regenerate: {
            QPushButton* regenerate = nullptr;
            ASSERT_TRUE(waitFor([&] {
                for (QPushButton* b : pane->findChildren<QPushButton*>("regenerateButton"))
                    if (b->isVisible()) regenerate = b;
                return regenerate != nullptr;
            }));
            regenerate->click();
            break;
        }
        }
        ASSERT_TRUE(waitFor([&] { return pane->transcript()->turns().size() == c.turns; }))
            << pane->transcript()->turns().size() << " turns shown";
        const auto chips = [&] {
            QStringList shown;
            for (QToolButton* b : pane->findChildren<QToolButton*>()) {
                const QString text = b->property("chipText").toString();
                if (b->isVisibleTo(pane) && !text.isEmpty()) shown << text;
            }
            return shown;
        };
        EXPECT_TRUE(waitFor([&] { return chips().contains("Remote 1") && chips().contains("Remote 2"); }))
            << chips().join(", ").toStdString();
        QLabel* status = nullptr;
        EXPECT_TRUE(waitFor([&] {
            for (QLabel* label : pane->findChildren<QLabel*>("statusText"))
                if (label->isVisible()) status = label;
            return status && status->text() == "Analysis failed.";
        })) << (status ? status->text().toStdString() : "no status");
        EXPECT_EQ(pane->transcript()->playhead(), 12);
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), c.scrolled);
        // The other list and back: the note still shows what its file holds.
        w.window->state().setFilter(MainWindowState::Filter::Dictations);
        w.window->state().setFilter(MainWindowState::Filter::Calls);
        EXPECT_TRUE(waitFor([&] { return pane->transcript()->turns().size() == c.turns; }));
    }
}

// A run renames the open note's file once it has a title: the window keeps
// that note open under its new name, whether the run was this program's or
// another program's, which renames it and tells of it over the bus; the list
// follows, and nothing else is selected.
TEST(MainWindowTest, TheOpenNoteStaysOpenWhenARunRenamesIt) {
    enum class Seen { Signal, AnotherProgram };
    const QString before = "/Calls/2026-03-08 0915 Review.md";
    const QString after = "/Calls/2026-03-08 0915 Budget review.md";
    const QByteArray transcribed = "---\ndate: 2026-03-08T09:15:00Z\nduration: 3m\nlabel: Call Zoom\n"
                                   "audio: recordings/2026-03-08_0915-CD.m4a\nstatus: transcribed\n---\n\n# Review\n";
    for (const Seen seen : {Seen::Signal, Seen::AnotherProgram}) {
        SCOPED_TRACE(seen == Seen::Signal ? "this program's run" : "another program's run");
        std::optional<PrivateDBus> bus;
        if (seen == Seen::AnotherProgram) bus.emplace();
        OpenWindow w(bus ? bus->connection() : QDBusConnection(QString()),
                     [&](const QString& root) { WindowLibrary::put(root + before, transcribed); });
        // Not the first note of the list: a rescan that lost it would fall there.
        MainWindowState& state = w.window->state();
        std::optional<StreamNote> review;
        for (const StreamNote& note : state.filtered())
            if (note.url == w.dir.path() + before) review = note;
        ASSERT_TRUE(review);
        ASSERT_NE(state.filtered().first().url, review->url);
        state.select(review);
        ReadingPane* pane = w.window->noteView();
        ASSERT_TRUE(waitFor([&] { return pane->note() && pane->note()->url == review->url && pane->body(); }));

        QByteArray analysed = transcribed;
        analysed.replace("status: transcribed", "title: Budget review\nstatus: analyzed");
        WindowLibrary::put(w.dir.path() + before, analysed);
        if (seen == Seen::Signal) {
            QFile::rename(w.dir.path() + before, w.dir.path() + after);
            emit w.notesChanged.notesChanged();
        } else {
            ToolRun::check("sh", {"-c", "mv \"$1\" \"$2\" && dbus-send --session --type=signal /com/quillory/app "
                                        "com.quillory.app.NotesDidChange",
                                  "sh", w.dir.path() + before, w.dir.path() + after});
        }
        EXPECT_TRUE(waitFor([&] { return state.selection() && state.selection()->url == w.dir.path() + after; }))
            << (state.selection() ? state.selection()->url.toStdString() : "nothing selected");
        EXPECT_TRUE(waitFor([&] { return w.selectedRowId() == w.dir.path() + after; })) << w.selectedRowId().toStdString();
        EXPECT_TRUE(waitFor([&] { return pane->note() && pane->note()->url == w.dir.path() + after; }));
        EXPECT_EQ(pane->note()->title, "Budget review");
    }
}

// A recorded call while the speech model calls use is downloaded says that
// its transcription waits for it, and Regenerate and the header's re-run
// menu are off until the download ends, the menu saying why when pointed
// at; another model's download changes nothing.
TEST(MainWindowTest, ACallWaitingForItsSpeechModelSaysSo) {
    const QString file = "/Calls/2026-03-09 1330 Call Zoom.md";
    const QByteArray recorded = "---\ndate: " + QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate).toUtf8() +
                                "\nduration: 3m\nlabel: Call Zoom\naudio: recordings/2026-03-09_1330-AB.m4a\nstatus: recorded\n"
                                "---\n\n# Call Zoom\n";
    OpenWindow w(QDBusConnection(QString()), [&](const QString& root) {
        WindowLibrary::put(root + file, recorded);
        WindowLibrary::put(root + "/recordings/2026-03-09_1330-AB.m4a", "not really audio");
    });
    ReadingPane* pane = w.window->noteView();
    ASSERT_EQ(w.window->state().selection()->url, w.dir.path() + file);
    const auto pull = [](const char* model, ModelPullProgress::Phase phase) {
        ModelPullProgress progress;
        progress.model = model;
        progress.phase = phase;
        progress.completed = 400'000'000;
        progress.total = 1'081'140'203;
        return std::optional<ModelPullProgress>(progress);
    };
    const QString notYet = "Recorded. Transcription has not run yet.";
    struct Case {
        const char* name;
        std::optional<ModelPullProgress> pull;
        QString status;
        bool regenerate;
    };
    const Case cases[] = {
        {"nothing downloading", std::nullopt, notYet, true},
        {"its model downloading", pull("Whisper large-v3", ModelPullProgress::Phase::Downloading),
         "Recorded. Transcription has not run yet: it starts once the speech model Whisper large-v3 has downloaded, and "
         "Regenerate is off until then.",
         false},
        {"another model downloading", pull("Whisper large-v3 turbo", ModelPullProgress::Phase::Downloading), notYet, true},
        {"its model's download failed", pull("Whisper large-v3", ModelPullProgress::Phase::Failed), notYet, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.window->setPullProgress(c.pull, PullSource::SpeechModel);
        QLabel* status = nullptr;
        QPushButton* regenerate = nullptr;
        EXPECT_TRUE(waitFor([&] {
            for (QLabel* label : pane->findChildren<QLabel*>("statusText"))
                if (label->isVisible()) status = label;
            for (QPushButton* b : pane->findChildren<QPushButton*>("regenerateButton"))
                if (b->isVisible()) regenerate = b;
            return status && regenerate && status->text() == c.status;
        })) << (status ? status->text().toStdString() : "no status");
        ASSERT_TRUE(regenerate);
        EXPECT_EQ(regenerate->isEnabled(), c.regenerate);
        QToolButton* menu = nullptr;
        for (QToolButton* b : pane->findChildren<QToolButton*>("rerunMenu"))
            if (b->isVisible()) menu = b;
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->isEnabled(), c.regenerate);
        EXPECT_EQ(menu->toolTip(), c.regenerate ? QString("Regenerate the analysis or the whole transcript")
                                                : QString("Off until the speech model Whisper large-v3 has downloaded: the "
                                                          "call's transcription starts then."));
    }
}

TEST(MainWindowTest, OneBroadcastOneRescan) {
    PrivateDBus bus;
    OpenWindow w(bus.connection());
    // The window becoming active after its first scan rescans once more;
    // count only what the broadcast brings.
    waitFor([] { return false; }, 300);
    EXPECT_TRUE(waitFor([&] { return !w.window->state().store().scanning(); }));
    SignalCount published(&w.window->state().store(), &StreamStore::notesChanged);
    ToolRun::check("dbus-send", {"--session", "--type=signal", "/com/quillory/app", "com.quillory.app.NotesDidChange"});
    EXPECT_TRUE(waitFor([&] { return published.count() >= 1; }));
    waitFor([] { return false; }, 300);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(QFileInfo(w.selectedRowId()).fileName(), "2026-03-09 1330 Call Zoom.md");
}

}  // namespace
