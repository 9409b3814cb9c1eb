#include "AudioPlayerBar.h"
#include "CallFailures.h"
#include "PaneFixture.h"
#include "SettingsSandbox.h"
#include "TextLiterals.h"
#include "TranscriptView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QToolButton>
#include <QTimeZone>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using WindowLibrary::waitFor;

QStringList participantsOf(const QString& text) { return NoteParser::listInline(text, s("participants")); }

TEST(ReadingPaneEdits, EachEditWritesTheNoteOnceAndAsksForRewritesAsItShould) {
    struct Case {
        const char* name;
        std::function<void(ReadingPane&)> edit;
        std::function<bool(const PaneLibrary&)> written;
        int rewrites;
    };
    const Case cases[] = {
        {"rename to an offered name", [](ReadingPane& p) { p.rename(s("Remote 1"), s("Bob")); },
         [](const PaneLibrary& l) { return l.text().contains(s("**Bob** [00:00:20]")) && !l.text().contains(s("Remote 1")); }, 1},
        {"rename to a new person",
         [](ReadingPane& p) {
             p.openPrompt(ReadingPaneText::PromptKind::RenameToNewPerson, s("Remote 1"));
             p.runPrompt(s("  Cy  "));
         },
         [](const PaneLibrary& l) { return l.text().contains(s("**Cy** [00:01:00]")) && QFileInfo::exists(l.root + s("/People/Cy.md")); },
         1},
        {"remove a person", [](ReadingPane& p) { p.removeParticipant(s("Anna")); },
         [](const PaneLibrary& l) { return !participantsOf(l.text()).contains(s("Anna")); }, 1},
        {"remove a speaker", [](ReadingPane& p) { p.removeSpeaker(s("Remote 1")); },
         [](const PaneLibrary& l) { return !l.text().contains(s("**Remote 1**")); }, 1},
        {"add a new person",
         [](ReadingPane& p) {
             p.openPrompt(ReadingPaneText::PromptKind::AddPerson);
             p.runPrompt(s("Dan"));
         },
         [](const PaneLibrary& l) { return participantsOf(l.text()).contains(s("Dan")) && QFileInfo::exists(l.root + s("/People/Dan.md")); },
         1},
        {"add an existing person", [](ReadingPane& p) { p.addParticipant(s("Bob")); },
         [](const PaneLibrary& l) { return participantsOf(l.text()).contains(s("Bob")); }, 0},
        {"assign a project", [](ReadingPane& p) { p.assignProject(s("Atlas")); },
         [](const PaneLibrary& l) { return l.text().contains(s("projects: [Atlas]")); }, 0},
        {"no project", [](ReadingPane& p) { p.assignProject(std::nullopt); },
         [](const PaneLibrary& l) { return l.text().contains(s("projects: []")); }, 0},
        {"new project",
         [](ReadingPane& p) {
             p.openPrompt(ReadingPaneText::PromptKind::NewProject);
             p.runPrompt(s("a/b"));
         },
         [](const PaneLibrary& l) { return l.text().contains(s("projects: [a/b]")) && QFileInfo::exists(l.root + s("/Projects/a b.md")); },
         0},
        {"a pasted line break in a new project",
         [](ReadingPane& p) {
             p.openPrompt(ReadingPaneText::PromptKind::NewProject);
             p.runPrompt(s("Road\nmap"));
         },
         [](const PaneLibrary& l) { return l.text().contains(s("projects: [Road map]")) && QFileInfo::exists(l.root + s("/Projects/Road map.md")); },
         0},
        {"set the source", [](ReadingPane& p) { p.setSource(s("Teams")); },
         [](const PaneLibrary& l) { return l.text().contains(s("label: Call Teams")); }, 0},
        {"confirm a proposal", [](ReadingPane& p) { p.decideProposal(true, s("Other"), s("Dana")); },
         [](const PaneLibrary& l) { return participantsOf(l.text()).contains(s("Dana")); }, 1},
        {"dismiss a proposal", [](ReadingPane& p) { p.decideProposal(false, s("Other"), s("Dana")); },
         [](const PaneLibrary& l) { return !l.text().contains(s("Dana")); }, 0},
    };
    for (const Case& c : cases) {
        PaneLibrary library;
        PaneLog log;
        ReadingPane pane(library.services());
        openAndWait(pane, *library.listed());
        SignalCount mutated(&pane, &ReadingPane::mutated);
        c.edit(pane);
        EXPECT_TRUE(c.written(library)) << c.name << "\n" << library.text().toStdString();
        EXPECT_EQ(mutated.count(), 1) << c.name;
        EXPECT_EQ(library.reruns.summaries(), c.rewrites) << c.name;
        EXPECT_EQ(pane.summaryUpdating(), c.rewrites > 0) << c.name;
        EXPECT_TRUE(PaneLog::lines().isEmpty()) << c.name << ": " << PaneLog::lines().join(" | ").toStdString();
    }
}

TEST(ReadingPaneEdits, ChipMenusOfferTheRightNames) {
    PaneLibrary library;
    ReadingPane pane(library.services());
    openAndWait(pane, *library.listed());
    auto chipNamed = [&](const QString& text) -> QToolButton* {
        for (QToolButton* b : pane.findChildren<QToolButton*>())
            if (b->property("chipText").toString() == text && b->isVisibleTo(&pane)) return b;
        return nullptr;
    };
    ASSERT_NE(chipNamed(s("+ project")), nullptr);
    ASSERT_NE(chipNamed(s("Owner")), nullptr);
    EXPECT_EQ(chipNamed(s("Owner"))->property("chipStyle").toInt(), int(ReadingPane::ChipStyle::Highlighted));
    EXPECT_EQ(chipNamed(s("Anna"))->property("chipStyle").toInt(), int(ReadingPane::ChipStyle::Plain));
    EXPECT_EQ(chipNamed(s("Dana?"))->property("chipStyle").toInt(), int(ReadingPane::ChipStyle::Tentative));
    ASSERT_NE(chipNamed(s("Remote 1")), nullptr);
    EXPECT_EQ(chipNamed(s("Zoom"))->objectName(), s("sourceChip"));
    // "Rename to" of the unnamed speaker, then a click on "Bob".
    QMenu* menu = chipNamed(s("Remote 1"))->menu();
    emit menu->aboutToShow();
    QMenu* renameTo = nullptr;
    for (QAction* a : menu->actions())
        if (a->menu() && a->text() == s("Rename to")) renameTo = a->menu();
    ASSERT_NE(renameTo, nullptr);
    QStringList offered;
    for (QAction* a : renameTo->actions())
        if (!a->isSeparator()) offered << a->text();
    EXPECT_EQ(offered, (QStringList{s("Owner"), s("Anna"), s("Bob"), s("New person...")}));
    SignalCount mutated(&pane, &ReadingPane::mutated);
    for (QAction* a : renameTo->actions())
        if (a->text() == s("Bob")) a->trigger();
    EXPECT_EQ(mutated.count(), 1);
    EXPECT_TRUE(library.text().contains(s("**Bob** [00:00:20]")));
    // The "+ person" menu leaves out who is already on the note.
    QMenu* add = chipNamed(s("+ person"))->menu();
    emit add->aboutToShow();
    QStringList addable;
    for (QAction* a : add->actions())
        if (!a->isSeparator()) addable << a->text();
    EXPECT_EQ(addable, (QStringList{s("Bob"), s("New person...")}));
    // The project menu: pages, then "New Project..." (no "No project" without one).
    QMenu* project = chipNamed(s("+ project"))->menu();
    emit project->aboutToShow();
    QStringList projectItems;
    for (QAction* a : project->actions())
        if (!a->isSeparator()) projectItems << a->text();
    EXPECT_EQ(projectItems, (QStringList{s("Atlas"), s("New Project...")}));
}

TEST(ReadingPaneEdits, AFailedEditLogsOneLineAndNothingMore) {
    PaneLibrary library;
    // A name at the file-name limit reads, but its atomic write cannot make
    // its temporary neighbour, so every write fails, also for root.
    const QString longNote = library.root + s("/Calls/") + QString(252, QLatin1Char('n')) + s(".md");
    WindowLibrary::put(longNote, PaneLibrary::callText());
    struct Case {
        const char* name;
        QString path;
        std::function<void(ReadingPane&)> edit;
    };
    const Case cases[] = {
        {"unwritable rename", longNote, [](ReadingPane& p) { p.rename(s("Remote 1"), s("Bob")); }},
        {"unwritable project", longNote, [](ReadingPane& p) { p.assignProject(s("Atlas")); }},
        {"deleted note", library.note, [&](ReadingPane& p) {
             QFile::remove(library.note);
             p.removeSpeaker(s("Remote 1"));
         }},
    };
    for (const Case& c : cases) {
        PaneLog log;
        ReadingPane pane(library.services());
        openAndWait(pane, *library.listed(c.path));
        const quint64 loads = pane.generation();
        SignalCount mutated(&pane, &ReadingPane::mutated);
        c.edit(pane);
        ASSERT_EQ(PaneLog::lines().size(), 1) << c.name << ": " << PaneLog::lines().join(" | ").toStdString();
        EXPECT_TRUE(PaneLog::lines().front().startsWith(s("Quillory: note edit failed: "))) << c.name;
        EXPECT_EQ(mutated.count(), 0) << c.name;
        EXPECT_EQ(pane.generation(), loads) << c.name << ": no reload";
        EXPECT_EQ(library.reruns.summaries(), 0) << c.name;
    }
}

TEST(ReadingPaneLoading, PendingMarkerFollowsThisNoteOnly) {
    PaneLibrary library;
    library.reruns.pending.insert(library.note);
    ReadingPane pane(library.services());
    openAndWait(pane, *library.listed());
    EXPECT_TRUE(pane.summaryUpdating());
    emit library.reruns.summaryRegenState(library.root + s("/Calls/other.md"), false);
    EXPECT_TRUE(pane.summaryUpdating());
    emit library.reruns.summaryRegenState(library.note, false);
    EXPECT_FALSE(pane.summaryUpdating());
    emit library.reruns.summaryRegenState(library.note, true);
    EXPECT_TRUE(pane.summaryUpdating());
    ASSERT_NE(pane.findChild<QLabel*>(s("summaryUpdating")), nullptr);
}

TEST(ReadingPaneLoading, OnlyTheNewestReadIsShown) {
    PaneLibrary library;
    const QString other = library.root + s("/Calls/2026-03-10 0900 Other.md");
    WindowLibrary::put(other, "---\ndate: 2026-03-10T09:00:00Z\nparticipants: [Owner]\n---\n\n## Conversation\n\n"
                              "**Owner** [00:00:01]: Note B.\n");
    // Reads of the first note take long: they land after the second's.
    std::atomic<int> reads{0};
    auto slowReader = [&, first = library.note](const QString& path) {
        const NoteBody body = NoteParser::body(path);
        if (path == first && reads++ == 0) QThread::msleep(400);
        return body;
    };
    ReadingPane pane(library.services(slowReader));
    pane.setNote(*library.listed());
    pane.setNote(*library.listed(other));
    ASSERT_TRUE(waitFor([&] { return pane.body().has_value(); }));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_EQ(pane.body()->turns.size(), 1);
    EXPECT_EQ(pane.body()->turns.front().text, s("Note B."));

    // Two quick edits of one note: the first reload is the slow one.
    reads = 0;
    openAndWait(pane, *library.listed());
    reads = 0;
    pane.rename(s("Remote 1"), s("Bob"));
    pane.rename(s("Bob"), s("Carol"));
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane.body().has_value());
    EXPECT_EQ(pane.body()->turns.at(1).speaker, s("Carol"));
    EXPECT_TRUE(pane.unassignedSpeakers().contains(s("Carol")));
    EXPECT_FALSE(pane.unassignedSpeakers().contains(s("Bob")));
}

// A read that does not land at once: the new note's header shows alone, with
// no chips or turns of the note shown before, until the body arrives.
TEST(ReadingPaneLoading, ASlowReadShowsTheHeaderAlone) {
    PaneLibrary library;
    const QString other = library.root + s("/Calls/2026-03-10 0900 Other.md");
    WindowLibrary::put(other, "---\ndate: 2026-03-10T09:00:00Z\nparticipants: [Owner]\n---\n\n## Conversation\n\n"
                              "**Owner** [00:00:01]: Note B.\n");
    QSemaphore release;
    auto heldReader = [&](const QString& path) {
        if (path == other) release.acquire();
        return NoteParser::body(path);
    };
    ReadingPane pane(library.services(heldReader));
    pane.resize(760, 640);
    pane.show();
    openAndWait(pane, *library.listed());
    auto visibleChips = [&] {
        QStringList texts;
        for (QToolButton* b : pane.findChildren<QToolButton*>())
            if (b->isVisibleTo(&pane) && b->property("chipText").isValid()) texts << b->property("chipText").toString();
        return texts;
    };
    ASSERT_TRUE(visibleChips().contains(s("Anna")));
    pane.setNote(*library.listed(other));
    QLabel* title = pane.findChild<QLabel*>(s("paneTitle"));
    ASSERT_NE(title, nullptr);
    // The title as the list shows it: the file name without its time stamp.
    EXPECT_TRUE(waitFor([&] { return title->text() == s("Other"); }));
    EXPECT_FALSE(pane.body().has_value());
    EXPECT_TRUE(visibleChips().isEmpty());
    EXPECT_TRUE(pane.transcript()->turns().isEmpty());
    EXPECT_EQ(pane.summaryLabel(), nullptr);
    EXPECT_TRUE(pane.content()->updatesEnabled());
    release.release();
    ASSERT_TRUE(waitFor([&] { return pane.body().has_value(); }));
    EXPECT_EQ(pane.transcript()->turns().size(), 1);
    EXPECT_TRUE(visibleChips().contains(s("Owner")));
    EXPECT_FALSE(visibleChips().contains(s("Anna")));
}

TEST(ReadingPaneReruns, ReRunsPassTheLanguageAndReportWhereTheNoteIs) {
    PaneLibrary library;
    ReadingPane pane(library.services());
    openAndWait(pane, *library.listed());
    SignalCount mutated(&pane, &ReadingPane::mutated);
    const std::optional<QString> languages[] = {std::nullopt, s("en"), s("pl")};
    for (const auto& language : languages) {
        pane.retranscribe(language);
        EXPECT_TRUE(pane.regenerating());
        pane.regenerate();  // refused while one runs
        ASSERT_TRUE(waitFor([&] { return !pane.regenerating(); }));
    }
    EXPECT_EQ(library.reruns.recorded(), (QStringList{s("retranscribe -"), s("retranscribe en"), s("retranscribe pl")}));
    EXPECT_EQ(mutated.count(), 3);
    // A run that renamed the note says where it lies now.
    library.reruns.movedTo = library.root + s("/Calls/renamed.md");
    QList<QStringList> reports;
    QObject::connect(&pane, &ReadingPane::mutated, [&](const QString& from, const QString& to) { reports.append({from, to}); });
    pane.regenerate();
    ASSERT_TRUE(waitFor([&] { return !reports.isEmpty(); }));
    EXPECT_EQ(reports.front(), (QStringList{library.note, library.reruns.movedTo}));
}

// The one of the pane's widgets by this name that shows (a rebuilt box's
// old widgets wait for deletion, hidden).
template <typename Widget>
Widget* shown(const QWidget& pane, const QString& name) {
    for (Widget* w : pane.findChildren<Widget*>(name))
        if (w->isVisible()) return w;
    return nullptr;
}

// Regenerate on a failed or unfinished note says when it started while it
// runs and, when it is over, how it ended: a failure is one "again" only
// after an earlier one. The keys stay in the pane, not in the field next in
// line.
TEST(ReadingPaneReruns, RegenerateOnAFailedNoteSaysItRunsAndHowItEnded) {
    const QByteArray conversation = "## Conversation\n\n**Owner** [00:00:02]: The roof is done.\n";
    struct Case {
        const char* name;
        const char* statusBefore;
        QByteArray body;
        const char* statusAfter;  // written by the run; none: left as it was
        const char* running;      // the status line while it runs
        const char* ended;
    };
    const Case cases[] = {
        {"fails again", "transcription failed", {}, nullptr, "Transcribing again...", "it failed again after 12 s."},
        {"fails the first time", "transcribed", {}, "analysis failed", "Transcribed. Analysing...", "it failed after 12 s."},
        {"stops partway", "transcription failed", {}, "transcribed", "Transcribing again...",
         "it stopped after 12 s without finishing."},
        {"succeeds", "transcription failed", {}, "analyzed", "Transcribing again...", "done after 12 s."},
        {"an analysis fails again", "analysis failed", conversation, nullptr, "Analysing again...",
         "it failed again after 12 s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLibrary library;
        const QByteArray failed = "---\ndate: 2026-03-09T13:30:00Z\nduration: 75s\nlabel: Call Zoom\n"
                                  "audio: 2026-03-09_1330-AB.m4a\nstatus: " +
                                  QByteArray(c.statusBefore) + "\n---\n\n" + c.body;
        WindowLibrary::put(library.note, failed);
        library.putRecording();
        // The run before failed for a reason of its own.
        CallFailures::Failure before;
        before.sentence = s("The AI engine could not be reached: Connection refused");
        CallFailures().record(library.note, before);
        QDateTime now(QDate(2026, 3, 9), QTime(15, 20), QTimeZone::utc());
        ReadingPane::Services services = library.services();
        services.now = [&now] { return now; };
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* search = new QLineEdit(&window);
        auto* pane = new ReadingPane(services, &window);
        column->addWidget(pane);
        column->addWidget(search);  // next in line after the pane's widgets
        window.resize(760, 520);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(waitFor([&] { return window.isActiveWindow(); }));
        openAndWait(*pane, *library.listed());
        QApplication::processEvents();
        QPushButton* regenerate = nullptr;
        ASSERT_TRUE(waitFor([&] { return (regenerate = shown<QPushButton>(*pane, s("regenerateButton"))) != nullptr; }));
        regenerate->setFocus();
        library.reruns.holding = true;
        regenerate->click();
        const QLabel* line = nullptr;
        ASSERT_TRUE(waitFor([&] { return (line = shown<QLabel>(*pane, s("rerunLine"))) != nullptr; }));
        EXPECT_TRUE(line->text().startsWith(s("Started again at "))) << line->text().toStdString();
        EXPECT_TRUE(line->text().endsWith(s(", still running."))) << line->text().toStdString();
        // The box tells of the run under way, not of the failure before it.
        const QLabel* status = shown<QLabel>(*pane, s("statusText"));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->text(), s(c.running));
        EXPECT_EQ(shown<QLabel>(*pane, s("failureReason")), nullptr);
        EXPECT_EQ(shown<QLabel>(*pane, s("failureAdvice")), nullptr);
        regenerate = shown<QPushButton>(*pane, s("regenerateButton"));
        EXPECT_EQ(regenerate->text(), s("Processing..."));
        EXPECT_FALSE(regenerate->isEnabled());
        EXPECT_NE(QApplication::focusWidget(), search);
        EXPECT_TRUE(QApplication::focusWidget() == pane || pane->isAncestorOf(QApplication::focusWidget()));
        if (c.statusAfter) {
            QByteArray after = failed;
            after.replace(c.statusBefore, c.statusAfter);
            WindowLibrary::put(library.note, after);
        }
        now = now.addSecs(12);
        library.reruns.hold.release();
        // New widgets show once the event loop gets to them.
        ASSERT_TRUE(waitFor([&] {
            line = shown<QLabel>(*pane, s("rerunLine"));
            return !pane->regenerating() && line && line->text().startsWith(s("Tried again at "));
        }));
        EXPECT_TRUE(line->text().endsWith(s(c.ended))) << line->text().toStdString();
        EXPECT_NE(QApplication::focusWidget(), search);
    }
}

// A call left partway more than 12 hours ago says it stopped only while
// nothing moves it, and that its recording is on disk only when it is: a
// Regenerate of it under way is not "nothing", and without the recording
// nothing can finish it unless a transcript is there to analyse again.
TEST(ReadingPaneReruns, AStalledNoteSaysOnlyWhatHolds) {
    const QString stopped = s("Stopped partway through, and nothing has moved it since.");
    struct Case {
        const char* name;
        const char* status;
        bool recording;
        bool transcript;
        bool regenerateClicked;
        QString line;  // the status line begins with it
        bool regenerate;
    };
    const Case cases[] = {
        {"stalled", "recorded", true, false, false, stopped + s(" The recording is still on disk:"), true},
        {"stalled, Regenerate under way", "transcribing", true, false, true, s("Transcribing..."), false},
        {"stalled, no recording", "recorded", false, false, false, stopped + s(" Its recording is not on disk, so"), false},
        {"stalled, no recording, a transcript", "transcribed", false, true, false,
         stopped + s(" Its recording is not on disk: Regenerate finishes it from the transcript."), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLibrary library;
        QByteArray text = "---\ndate: 2026-03-08T09:00:00Z\nduration: 75s\nlabel: Call Zoom\n"
                          "audio: 2026-03-09_1330-AB.m4a\nstatus: " +
                          QByteArray(c.status) + "\n---\n\n";
        if (c.transcript) text += "## Conversation\n\n**Owner** [00:00:05]: Hello there.\n";
        WindowLibrary::put(library.note, text);
        const std::optional<QString> audio = QuilloryPaths::audioURL(s("2026-03-09_1330-AB.m4a"), library.root);
        ASSERT_TRUE(audio);
        if (c.recording) WindowLibrary::put(*audio, "not really audio");
        ReadingPane::Services services = library.services();
        services.now = [] { return QDateTime(QDate(2026, 3, 9), QTime(15, 20), QTimeZone::utc()); };
        ReadingPane pane(services);
        pane.resize(760, 520);
        pane.show();
        openAndWait(pane, *library.listed());
        QPushButton* regenerate = nullptr;
        ASSERT_TRUE(waitFor([&] { return (regenerate = shown<QPushButton>(pane, s("regenerateButton"))) != nullptr; }));
        if (c.regenerateClicked) {
            library.reruns.holding = true;
            regenerate->click();
            ASSERT_TRUE(waitFor([&] { return shown<QLabel>(pane, s("rerunLine")) != nullptr; }));
        }
        const QLabel* status = shown<QLabel>(pane, s("statusText"));
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->text().startsWith(c.line)) << status->text().toStdString();
        EXPECT_EQ(shown<QPushButton>(pane, s("regenerateButton"))->isEnabled(), c.regenerate);
        if (c.regenerateClicked) {
            library.reruns.hold.release();
            ASSERT_TRUE(waitFor([&] { return !pane.regenerating(); }));
        }
    }
}

// Another process's run of the shown call: the pane asks after it off the
// window's thread (the ask reads the note and its lock file), shows it with
// the re-run menu off, and hears of its end when the re-runs say the runs
// changed, without asking again and again meanwhile.
TEST(ReadingPaneReruns, ARunElsewhereIsAskedOffTheWindowsThreadAndHeardOfWhenItEnds) {
    PaneLibrary library;
    library.putRecording();
    library.reruns.setUnderWay(CallRunUnderWay{CallRunOrigin::CommandLine, true, true});
    ReadingPane pane(library.services());
    pane.resize(760, 520);
    pane.show();
    openAndWait(pane, *library.listed());
    const auto menuOn = [&] {
        const QToolButton* menu = shown<QToolButton>(pane, s("rerunMenu"));
        return menu && menu->isEnabled();
    };
    ASSERT_TRUE(waitFor([&] { return shown<QToolButton>(pane, s("rerunMenu")) && !menuOn(); }));
    const int asked = library.reruns.asked();
    EXPECT_GE(asked, 1);
    // Nothing changed: nothing is asked (it used to be, every second).
    QDeadlineTimer quiet(2500);
    while (!quiet.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(library.reruns.asked(), asked);
    EXPECT_FALSE(menuOn());

    library.reruns.setUnderWay(std::nullopt);
    EXPECT_TRUE(waitFor(menuOn)) << "the run's end not heard of";
    EXPECT_FALSE(library.reruns.askedOnTheWindowsThread());
}

// A re-run refused while another process's run has a note whose last run
// failed: once that run is killed, the line says it has ended, not that it
// failed (the failure on the note is its predecessor's); a later run of the
// note takes the line away.
TEST(ReadingPaneReruns, ARefusalSaysHowItsOwnRunEndedNotAnEarlierOne) {
    PaneLibrary library;
    library.putRecording();
    WindowLibrary::put(library.note, QByteArray(PaneLibrary::callText()).replace("status: analyzed", "status: analysis failed"));
    const CallRunUnderWay killed{CallRunOrigin::CommandLine, false, true, s("job-1")};
    library.reruns.setUnderWay(killed);
    ReadingPane pane(library.services());
    pane.resize(760, 520);
    pane.show();
    openAndWait(pane, *library.listed());
    const auto line = [&] {
        const QLabel* shownLine = shown<QLabel>(pane, s("rerunLine"));
        return shownLine ? shownLine->text() : QString();
    };
    ASSERT_TRUE(waitFor([&] { return shown<QPushButton>(pane, s("regenerateButton")) &&
                                     !shown<QPushButton>(pane, s("regenerateButton"))->isEnabled(); }));
    pane.regenerate();
    ASSERT_TRUE(waitFor([&] { return line().endsWith(s("is already working on this call.")); })) << line().toStdString();
    EXPECT_TRUE(library.reruns.recorded().isEmpty()) << "nothing started";

    library.reruns.setUnderWay(std::nullopt, killed.id);
    EXPECT_TRUE(waitFor([&] { return line().endsWith(s("was working on this call, and it has ended.")); })) << line().toStdString();
    EXPECT_TRUE(line().startsWith(s("Regenerate, asked for at "))) << line().toStdString();
    EXPECT_TRUE(line().contains(s(", was not started: a run started from the command line was working"))) << line().toStdString();
    EXPECT_EQ(shown<QLabel>(pane, s("statusText"))->text(), s("Analysis failed."));
    EXPECT_TRUE(shown<QPushButton>(pane, s("regenerateButton"))->isEnabled());

    library.reruns.setUnderWay(CallRunUnderWay{CallRunOrigin::CommandLine, false, true, s("job-2")});
    EXPECT_TRUE(waitFor([&] { return line().isEmpty(); })) << line().toStdString();
}

// The header's re-run menu offers only what can run, as the processing box's
// Regenerate does, and its hover help says why the rest is off: nothing is
// transcribed again from a recording that is not on disk, an analysis needs
// a transcript, and nothing starts while a re-run is under way. A recording
// that comes back turns the items on again.
TEST(ReadingPaneReruns, TheRerunMenuOffersOnlyWhatCanRun) {
    const QString whole = s("Regenerate the analysis or the whole transcript");
    struct Case {
        const char* name;
        QByteArray note;  // none: the analysed call with its conversation
        bool recording;
        bool rerunning;
        bool menu;
        bool analysis;
        bool transcribe;
        QString help;
    };
    const QByteArray failed = "---\ndate: 2026-03-09T13:30:00Z\nduration: 75s\nlabel: Call Zoom\n"
                              "audio: 2026-03-09_1330-AB.m4a\nstatus: transcription failed\n---\n\n";
    const Case cases[] = {
        {"analysed, its recording there", {}, true, false, true, true, true, whole},
        {"analysed, its recording gone", {}, false, false, true, true, false,
         s("Regenerate the analysis. Its recording is not on disk, so the transcript cannot be made again.")},
        {"failed without a transcript, its recording gone", failed, false, false, false, false, false,
         s("Off: its recording is not on disk, and it holds no transcript to analyse again.")},
        {"failed without a transcript, its recording there", failed, true, false, true, true, true, whole},
        {"a re-run under way", {}, true, true, false, false, false, whole + s(". Off while a re-run is under way.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLibrary library;
        if (!c.note.isEmpty()) WindowLibrary::put(library.note, c.note);
        if (c.recording) library.putRecording();
        ReadingPane pane(library.services());
        pane.resize(760, 520);
        pane.show();
        openAndWait(pane, *library.listed());
        if (c.rerunning) {
            library.reruns.holding = true;
            pane.regenerate();
        }
        QToolButton* menu = shown<QToolButton>(pane, s("rerunMenu"));
        ASSERT_TRUE(menu);
        const QList<QAction*> items = menu->menu()->actions();
        ASSERT_GE(items.size(), 4);
        EXPECT_EQ(menu->isEnabled(), c.menu);
        EXPECT_EQ(menu->toolTip(), c.help);
        EXPECT_EQ(items[0]->text(), s("Re-run analysis"));
        EXPECT_EQ(items[0]->isEnabled(), c.analysis);
        for (int i = 1; i < 4; ++i) {
            EXPECT_TRUE(items[i]->text().startsWith(s("Re-transcribe"))) << items[i]->text().toStdString();
            EXPECT_EQ(items[i]->isEnabled(), c.transcribe) << items[i]->text().toStdString();
            // An action without hover help of its own answers with its text.
            EXPECT_EQ(items[i]->toolTip(), c.menu && !c.transcribe ? s("Its recording is not on disk.") : items[i]->text());
        }
        // The box, where it shows, agrees: its Regenerate runs what "Re-run
        // analysis" runs, and it gives no advice to press it while it is off.
        if (!c.note.isEmpty()) {
            const QPushButton* regenerate = nullptr;
            ASSERT_TRUE(waitFor([&] { return (regenerate = shown<QPushButton>(pane, s("regenerateButton"))) != nullptr; }));
            EXPECT_EQ(regenerate->isEnabled(), c.analysis);
            EXPECT_EQ(shown<QLabel>(pane, s("failureAdvice")) != nullptr, c.analysis);
            const QLabel* status = shown<QLabel>(pane, s("statusText"));
            ASSERT_TRUE(status);
            EXPECT_EQ(status->text().endsWith(s("Its recording is not on disk, so Regenerate is off.")), !c.recording);
        }
        if (c.rerunning) {
            library.reruns.hold.release();
            ASSERT_TRUE(waitFor([&] { return !pane.regenerating(); }));
            EXPECT_TRUE(waitFor([&] { return menu->isEnabled() && menu->toolTip() == whole; }));
        }
        if (c.recording || c.rerunning) continue;
        // The recording back: the next look at the note offers everything.
        library.putRecording();
        pane.reloadBody();
        EXPECT_TRUE(waitFor([&] { return menu->isEnabled() && items[1]->isEnabled() && menu->toolTip() == whole; }));
    }
}

// The header's symbols keep the window's colours, 3:1 or more on its white,
// under an icon theme made for a dark desktop: its re-run symbol light
// grey, its trash a green can.
TEST(ReadingPaneHeader, ItsSymbolsKeepTheWindowsColoursUnderAnyIconTheme) {
    QTemporaryDir themes;
    const QString theme = themes.filePath(s("dark-desktop"));
    WindowLibrary::put(theme + s("/index.theme"),
                       "[Icon Theme]\nName=dark-desktop\nDirectories=16x16/actions,16x16/places\n\n"
                       "[16x16/actions]\nSize=16\nContext=Actions\nType=Fixed\n\n"
                       "[16x16/places]\nSize=16\nContext=Places\nType=Fixed\n");
    const auto icon = [&](const QString& file, const QColor& colour) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        for (int y = 2; y < 14; ++y)
            for (int x = 3; x < 13; ++x) image.setPixelColor(x, y, colour);
        QDir().mkpath(QFileInfo(theme + file).absolutePath());
        ASSERT_TRUE(image.save(theme + file));
    };
    for (const char* suffix : {"", "-symbolic"}) {
        icon(s("/16x16/actions/view-refresh") + s(suffix) + s(".png"), QColor(0xee, 0xee, 0xec));
        icon(s("/16x16/places/user-trash") + s(suffix) + s(".png"), QColor(0x33, 0xd1, 0x7a));
    }
    const QStringList paths = QIcon::themeSearchPaths();
    const QString name = QIcon::themeName();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(s("dark-desktop"));
    ASSERT_TRUE(QIcon::hasThemeIcon(s("user-trash")));
    PaneLibrary library;
    ReadingPane pane(library.services());
    pane.resize(760, 520);
    pane.show();
    openAndWait(pane, *library.listed());
    const QImage shot = pane.grab().toImage();
    const auto luminance = [](const QColor& c) {
        const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    for (const char* button : {"rerunMenu", "trashButton"}) {
        SCOPED_TRACE(button);
        const QToolButton* symbol = pane.findChild<QToolButton*>(s(button));
        ASSERT_TRUE(symbol && symbol->isVisible());
        const QRect rect(symbol->mapTo(&pane, QPoint(0, 0)), symbol->size());
        const QColor surface = shot.pixelColor(rect.topLeft());
        double strongest = 1;
        int coloured = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c == surface) continue;
                const double a = luminance(c), b = luminance(surface);
                strongest = std::max(strongest, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
                if (std::abs(c.red() - c.green()) > 12 || std::abs(c.green() - c.blue()) > 12) ++coloured;
            }
        EXPECT_GE(strongest, 3.0);
        EXPECT_EQ(coloured, 0);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(name);
}

// The window hands the pane the listing of its note again after a rescan:
// what was written to the file since shows, and a guidance draft the owner
// wrote or is writing is kept, while one left alone follows the file.
TEST(ReadingPaneRereads, AWrittenNoteShowsAndTheOwnersDraftStays) {
    struct Case {
        const char* name;
        const char* typed;  // into the guidance editor; none: nothing
        bool open;          // the editor still open when the note is read again
        const char* draft;  // afterwards
    };
    const Case cases[] = {
        {"nothing typed", nullptr, false, "Dana is the vendor."},
        {"a draft typed", "Budget means Q3.", false, "Budget means Q3."},
        {"typing", "Budget", true, "Budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLibrary library;
        ReadingPane pane(library.services());
        pane.resize(760, 520);
        pane.show();
        openAndWait(pane, *library.listed());
        ASSERT_EQ(pane.transcript()->turns().size(), 4);
        QPlainTextEdit* editor = nullptr;
        if (c.typed) {
            pane.openGuidance();
            editor = pane.guidancePopup()->findChild<QPlainTextEdit*>(s("guidanceEditor"));
            ASSERT_NE(editor, nullptr);
            editor->insertPlainText(s(c.typed));
            if (!c.open) pane.guidancePopup()->close();
        }
        WindowLibrary::put(library.note, PaneLibrary::callText("guidance: Dana is the vendor.\n") +
                                             "\n**Anna** [00:01:10]: One more thing.\n");
        pane.setNote(*library.listed());
        ASSERT_TRUE(waitFor([&] { return pane.transcript()->turns().size() == 5; }));
        EXPECT_EQ(pane.guidanceDraft(), s(c.draft));
        if (c.open) {
            ASSERT_TRUE(pane.guidancePopup());
            EXPECT_EQ(editor->toPlainText(), s(c.typed));
        }
    }
}

TEST(ReadingPaneReruns, APaneGoneMidRunIsClean) {
    PaneLibrary library;
    library.reruns.holding = true;
    auto pane = std::make_unique<ReadingPane>(library.services());
    openAndWait(*pane, *library.listed());
    pane->regenerate();
    pane.reset();
    library.reruns.hold.release();
    ReadingPane::waitForReruns();
    QCoreApplication::processEvents();
    EXPECT_EQ(library.reruns.finished.load(), 1);
}

// On one core Qt's global thread pool, on which Qt's painting splits its
// fills, has one thread. A re-run waits for a whole call run; the pane still
// paints meanwhile.
TEST(ReadingPaneReruns, ThePanePaintsWhileARerunRunsOnOneCore) {
    QThreadPool& qtPool = *QThreadPool::globalInstance();
    const int threads = qtPool.maxThreadCount();
    qtPool.setMaxThreadCount(1);
    PaneLibrary library;
    library.reruns.holding = true;
    ReadingPane pane(library.services());
    // Low enough for its scroll bar, whose groove is a gradient filled line
    // by line: split across the pool.
    pane.resize(780, 260);
    pane.show();
    openAndWait(pane, *library.listed());
    pane.regenerate();
    ASSERT_TRUE(waitFor([&] { return library.reruns.recorded().contains(s("regenerate")); }));
    // A pane that cannot paint until the run ends is let go after 20 s.
    std::mutex mutex;
    std::condition_variable wake;
    bool painted = false;
    bool gaveUp = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, std::chrono::seconds(20), [&] { return painted; })) return;
        gaveUp = true;
        library.reruns.hold.release();
    });
    pane.repaint();
    {
        std::lock_guard lock(mutex);
        painted = true;
    }
    wake.notify_all();
    watchdog.join();
    EXPECT_FALSE(gaveUp) << "the pane painted only once the re-run ended";
    if (!gaveUp) library.reruns.hold.release();
    EXPECT_TRUE(waitFor([&] { return !pane.regenerating(); }));
    ReadingPane::waitForReruns();
    qtPool.setMaxThreadCount(threads);
}

class LinkRecorder : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public slots:
    void handle(const QUrl& url) { opened << url.toString(); }
};

TEST(ReadingPaneSummary, OnlySeekLinksDoAnything) {
    PaneLibrary library;
    LinkRecorder recorder;
    QDesktopServices::setUrlHandler(s("file"), &recorder, "handle");
    QDesktopServices::setUrlHandler(s("https"), &recorder, "handle");
    ReadingPane pane(library.services());
    openAndWait(pane, *library.listed());
    QLabel* summary = pane.summaryLabel();
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->textFormat(), Qt::RichText);
    EXPECT_FALSE(summary->openExternalLinks());
    EXPECT_EQ(summary->text().count(s("<a ")), 1);
    EXPECT_TRUE(summary->text().contains(s("R&amp;D &lt;b&gt;open&lt;/b&gt;")));
    SignalCount seeks(&pane, &ReadingPane::seekRequested);
    for (const char* link : {"file:x", "https://example.com/", "quillory-seek://5"}) emit summary->linkActivated(s(link));
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_EQ(seeks.count(), 0);
    emit summary->linkActivated(s("quillory-seek:5"));
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_EQ(seeks.argument(0).toDouble(), 5.0);
    QDesktopServices::unsetUrlHandler(s("file"));
    QDesktopServices::unsetUrlHandler(s("https"));
}

TEST(ReadingPaneSummary, TranscriptSwitchesBetweenCleanAndRaw) {
    PaneLibrary library;
    SettingsSandbox settings;
    ReadingPane pane(library.services());
    openAndWait(pane, *library.listed());
    ASSERT_FALSE(pane.findChild<QWidget*>(s("cleanRawSwitch")) == nullptr);
    EXPECT_EQ(pane.transcript()->turns().size(), 4);
    // The raw transcript is read when "Raw" asks for it.
    pane.setShowRaw(true);
    ASSERT_TRUE(waitFor([&] { return pane.rawBody().has_value(); }));
    EXPECT_EQ(pane.transcript()->turns().size(), 2);
    EXPECT_EQ(pane.transcript()->turns().front().text, s("Hello there um."));
    pane.setShowRaw(false);
    EXPECT_EQ(pane.transcript()->turns().size(), 4);
    // The owner's turns are the first participant's, exactly.
    EXPECT_TRUE(pane.transcript()->isOwnersTurn(0));
    EXPECT_FALSE(pane.transcript()->isOwnersTurn(2));
}

TEST(ReadingPaneSummary, HeightFollowsTheSummarysTextAndFont) {
    PaneLibrary library;
    ReadingPane pane(library.services());
    openAndWait(pane, *library.listed());
    QLabel* summary = pane.summaryLabel();
    ASSERT_NE(summary, nullptr);
    const int one = summary->heightForWidth(300);
    EXPECT_EQ(summary->heightForWidth(300), one);
    summary->setText(summary->text() + s("<p>And a second paragraph, which takes lines of its own at this width.</p>"));
    const int two = summary->heightForWidth(300);
    EXPECT_GT(two, one);
    QFont larger = summary->font();
    larger.setPixelSize(larger.pixelSize() * 2);
    summary->setFont(larger);
    EXPECT_GT(summary->heightForWidth(300), two);
}

TEST(ReadingPaneTranscript, PlayedRowFollowsTheStartTimesInAnyOrder) {
    // The view's search must answer as the one-pass rule does, for starts in
    // order (with untimed and equal ones) and out of order.
    using Starts = QList<std::optional<double>>;
    const Starts cases[] = {
        {5.0, std::nullopt, 40.0, 40.0, 90.0},
        {30.0, 10.0, std::nullopt, 20.0},
        {std::nullopt, std::nullopt},
        {},
    };
    for (const Starts& starts : cases) {
        QList<NoteBody::Turn> turns;
        for (const auto& start : starts) turns.append(NoteBody::Turn{QUuid(), s("Anna"), s("Hello."), start});
        TranscriptView view;
        view.setPlayhead(41);  // a playhead from before the turns arrive counts too
        view.setTurns(turns, std::nullopt);
        EXPECT_EQ(view.playingRows(), ReadingPaneText::playingRows(starts, 41));
        for (double playhead : {0.0, 4.9, 5.0, 10.0, 15.0, 25.0, 30.0, 39.9, 40.0, 41.0, 89.9, 90.0, 500.0, 0.0}) {
            view.setPlayhead(playhead);
            EXPECT_EQ(view.playingRows(), ReadingPaneText::playingRows(starts, playhead))
                << starts.size() << " turns, playhead " << playhead;
        }
    }
}

TEST(ReadingPaneTranscript, ATickLeavesOnScreenWhatAFullPaintShows) {
    // A tick repaints only the rows whose highlight changed: after each, the
    // window must show what painting the whole view shows, for neighbours,
    // rows far apart, and the highlight leaving altogether.
    QList<NoteBody::Turn> turns;
    const char* speakers[] = {"Owner", "Anna", "Remote 1"};
    for (int i = 0; i < 8; ++i)
        turns.append(NoteBody::Turn{QUuid(), s(speakers[i % 3]),
                                    s("Turn %1 goes over the plan and the budget once more.").arg(i),
                                    i == 4 ? std::nullopt : std::optional<double>(i * 4)});
    TranscriptView view;
    view.setTurns(turns, s("Owner"));
    view.resize(540, 900);
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    const auto onScreen = [&] {
        QApplication::processEvents();
        QApplication::sync();
        return view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    const struct {
        double playhead;
        QList<int> lit;
    } ticks[] = {{1, {0}}, {5, {1}}, {6, {1}}, {29, {7}}, {2, {0}}, {17, {3}}, {21, {5}}, {0, {}}, {9, {2}}};
    for (const auto& tick : ticks) {
        view.setPlayhead(tick.playhead);
        EXPECT_EQ(view.playingRows(), tick.lit) << "playhead " << tick.playhead;
        EXPECT_TRUE(onScreen() == view.grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "playhead " << tick.playhead;
    }
}

TEST(ReadingPaneTranscript, ANewWidthLaysTheRowsOutAgain) {
    QList<NoteBody::Turn> turns;
    for (int i = 0; i < 6; ++i)
        turns.append(NoteBody::Turn{QUuid(), s("Anna"),
                                    s("Turn %1 goes over the plan, the budget and the dates once more, and then the next "
                                      "steps, which wrap differently at each width.")
                                        .arg(i),
                                    double(i * 5)});
    const auto shown = [](TranscriptView& view, int width) {
        view.resize(width, 900);
        view.show();
        QApplication::processEvents();
        return view.grab().toImage();
    };
    TranscriptView resized;
    resized.setTurns(turns, std::nullopt);
    shown(resized, 540);
    const QImage after = shown(resized, 260);
    TranscriptView fresh;
    fresh.setTurns(turns, std::nullopt);
    const QImage expected = shown(fresh, 260);
    for (int i = 0; i < turns.size(); ++i) EXPECT_EQ(resized.rowRect(i), fresh.rowRect(i)) << "row " << i;
    EXPECT_EQ(after, expected);
}


TEST(ReadingPaneReview, FlagsAndTheirFixesInDeveloperMode) {
    PaneLibrary library;
    SettingsSandbox settings;
    WindowLibrary::put(library.note, PaneLibrary::callText("cleanup: partial\n").replace("participants: [Owner, Anna]",
                                                                                       "participants: [Owner, Anna, Zoe]"));
    auto reviewBox = [](ReadingPane& pane) -> QWidget* {
        for (QWidget* w : pane.findChildren<QWidget*>())
            if (w->accessibleName() == s("Review") && w->isVisibleTo(&pane)) return w;
        return nullptr;
    };
    auto rerunItems = [](ReadingPane& pane) {
        QStringList items;
        for (QToolButton* b : pane.findChildren<QToolButton*>(s("rerunMenu")))
            for (QAction* a : b->menu()->actions())
                if (!a->isSeparator()) items << a->text();
        return items;
    };
    {
        ReadingPane pane(library.services());
        openAndWait(pane, *library.listed());
        EXPECT_TRUE(pane.reviewFlags().isEmpty());
        EXPECT_EQ(reviewBox(pane), nullptr);
        EXPECT_FALSE(rerunItems(pane).contains(s("Review report...")));
    }
    settings.settings().set(s("developerMode"), true);
    ReadingPane pane(library.services());
    pane.show();
    openAndWait(pane, *library.listed());
    QStringList ids;
    for (const ReviewFlags::Flag& flag : pane.reviewFlags()) ids << ReviewFlags::rawValue(flag.kind) + s(" ") + flag.text;
    EXPECT_EQ(ids, (QStringList{s("unknown-name Zoe has no People page or alias"), s("cleanup cleanup partial")}));
    // A widget added to a shown pane is shown on the next turn of the event loop.
    QWidget* box = nullptr;
    waitFor([&] { return (box = reviewBox(pane)) != nullptr; });
    ASSERT_NE(box, nullptr);
    QStringList buttons;
    for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) buttons << b->text();
    EXPECT_EQ(buttons, (QStringList{s("Create page"), s("Alias of...")}));
    EXPECT_TRUE(rerunItems(pane).contains(s("Review report...")));
    QToolButton* alias = nullptr;
    for (QToolButton* b : box->findChildren<QToolButton*>())
        if (b->text() == s("Alias of...")) alias = b;
    ASSERT_NE(alias, nullptr);
    emit alias->menu()->aboutToShow();
    QStringList people;
    for (QAction* a : alias->menu()->actions()) people << a->text();
    EXPECT_EQ(people, (QStringList{s("Anna"), s("Bob")}));
    SignalCount mutated(&pane, &ReadingPane::mutated);
    pane.reviewCreatePage(s("Zoe"));
    EXPECT_TRUE(QFileInfo::exists(library.root + s("/People/Zoe.md")));
    EXPECT_EQ(mutated.count(), 1);
    EXPECT_EQ(library.reruns.summaries(), 0);
    ASSERT_TRUE(waitFor([&] { return pane.reviewFlags().size() == 1; }));
}

// Notes other programs wrote: CR LF line ends read like line feeds and an
// edit keeps them; a note that is not UTF-8 says so and is never rewritten.
// A call note as filed, before transcription or after a failed one, holds a
// Markdown link to its recording: it never shows as text. The note's own
// recording is the player; another one gets its own player, or its name
// when it cannot be found.
TEST(ReadingPaneOddNotes, AFiledCallShowsItsRecordingNotTheLinkToIt) {
    struct Case {
        const char* name;
        const char* status;
        bool ownFile;   // the note's recording is on disk
        bool other;     // the body also links another recording, on disk
        int players;    // in the body, besides the one at the top
        bool named;     // the recording's name on a line of its own
    };
    const Case cases[] = {
        {"recorded", "recorded", true, false, 0, false},
        {"failed", "transcription failed", true, false, 0, false},
        {"recording gone", "recorded", false, false, 0, true},
        {"a second recording", "recorded", true, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneLibrary library;
        const QString own = s("2026-03-09_1330-AB.m4a");
        const QString other = s("2026-03-09_1345-CD.m4a");
        const auto link = [](const QString& name) {
            return (s("[") + name + s("](") + QUrl::fromLocalFile(QuilloryPaths::audioDir() + s("/") + name).toString() + s(")"))
                .toUtf8();
        };
        if (c.ownFile) WindowLibrary::put(QuilloryPaths::audioDir() + s("/") + own, "RIFF");
        if (c.other) WindowLibrary::put(QuilloryPaths::audioDir() + s("/") + other, "RIFF");
        WindowLibrary::put(library.note, "---\ndate: 2026-03-09T13:30:00Z\nduration: 75s\nlabel: Call Zoom\naudio: " + own.toUtf8() +
                                             "\ncapture: complete\nstatus: " + QByteArray(c.status) +
                                             "\n---\n\n# Call Zoom, 2026-03-09 13:30\n\n" + link(own) +
                                             (c.other ? "\n\nA second part.\n\n" + link(other) : QByteArray()));
        ReadingPane pane(library.services());
        pane.resize(760, 520);
        pane.show();
        openAndWait(pane, *library.listed());
        QApplication::processEvents();
        for (const QLabel* label : pane.findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisible() && label->text().contains(s("](")))
                << label->text().toStdString();
        ASSERT_NE(pane.player(), nullptr);
        EXPECT_EQ(pane.player()->isVisible(), c.ownFile);
        const QList<AudioPlayerBar*> players = pane.content()->findChildren<AudioPlayerBar*>();
        EXPECT_EQ(int(players.size()) - 1, c.players);
        const QLabel* named = pane.findChild<QLabel*>(s("missingRecording"));
        EXPECT_EQ(named != nullptr, c.named);
        if (named) {
            EXPECT_EQ(named->text(), s("Recording: ") + own);
        }
    }
}

TEST(ReadingPaneOddNotes, CRLFNotesReadAndNonUTF8NotesSayTheyCannot) {
    PaneLibrary library;
    QByteArray crlf = PaneLibrary::callText();
    crlf.replace("\n", "\r\n");
    WindowLibrary::put(library.note, crlf);
    const auto listed = library.listed();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->date, QDateTime(QDate(2026, 3, 9), QTime(13, 30), QTimeZone::utc()));
    ReadingPane pane(library.services());
    openAndWait(pane, *listed);
    ASSERT_NE(pane.summaryLabel(), nullptr);
    EXPECT_TRUE(pane.summaryLabel()->text().contains(s("Kickoff agreed.")));
    EXPECT_FALSE(pane.summaryLabel()->text().contains(s("## Conversation")));
    EXPECT_EQ(pane.body()->turns.size(), 4);
    EXPECT_EQ(pane.findChild<QWidget*>(s("notTextHint")), nullptr);
    pane.assignProject(s("Atlas"));
    const QByteArray edited = library.text().toUtf8();
    EXPECT_TRUE(edited.contains("\r\nprojects: [Atlas]\r\n")) << edited.toStdString();
    EXPECT_EQ(edited.count('\n'), edited.count("\r\n"));

    const QByteArray latin1 = "---\nstatus: analyzed\n---\n\n## Summary\n\nCaf\xe9 au lait.\n";
    const QString path = library.root + s("/Calls/2026-03-10 0900 Latin.md");
    WindowLibrary::put(path, latin1);
    openAndWait(pane, *library.listed(path));
    waitFor([&] { return pane.findChild<QWidget*>(s("notTextHint")) != nullptr; });
    QWidget* hint = pane.findChild<QWidget*>(s("notTextHint"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(pane.summaryLabel(), nullptr);
    pane.assignProject(s("Atlas"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), latin1);
}

}  // namespace

#include "ReadingPaneTests.moc"
