// The program's own services, as the principal app builds them, doing real
// work: the call runs' cleaner and model warm-up, the one-shot table, the
// proposal notice reaching an open reading pane, the calendar settings of the
// Calls pane, the audio-server fix command and the callers' icons in the
// note list.
#include "AtomicFile.h"
#include "AudioFixtures.h"
#include "BannerArea.h"
#include "CallPipeline.h"
#include "CaptureBanners.h"
#include "CaptureControlling.h"
#include "CaptureStartPolicy.h"
#include "CallsPane.h"
#include "EventKitCalendarStore.h"
#include "FakeModelHub.h"
#include "FakeOllamaFixture.h"
#include "Frontmatter.h"
#include "LibraryNoteActions.h"
#include "MainWindow.h"
#include "MainWindowState.h"
#include "ModelPullRows.h"
#include "NoteListModel.h"
#include "NoteRowDelegate.h"
#include "OllamaBootstrap.h"
#include "OllamaEngine.h"
#include "OllamaPullStatus.h"
#include "OneShotJobs.h"
#include "PipelineCallReruns.h"
#include "PipelineCallRuns.h"
#include "ProgramOnPath.h"
#include "QuilloryPaths.h"
#include "ReadingPane.h"
#include "SettingRow.h"
#include "SettingsRoute.h"
#include "ShellShots.h"
#include "SpeechModelFetch.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "TrayMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

bool liveServicesWait(const std::function<bool()>& test, int ms = 15000) {
    QDeadlineTimer deadline(ms);
    while (!test()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

const char* const kFiledCall =
    "---\n"
    "type: call\n"
    "status: recorded\n"
    "label: Call Zoom\n"
    "audio: 2026-05-04_1000-CAFEBABE.m4a\n"
    "duration: 0:20\n"
    "---\n"
    "\n"
    "# Call Zoom\n";

class LiveServices : public ::testing::Test {
protected:
    TempHome home;
    QString root = home.path() + s("/Library");
};

TEST_F(LiveServices, ACallRunWarmsTheModelAndCleansTheTranscript) {
    FakeOllamaFixture fake;
    fake.startExternal();
    ASSERT_FALSE(fake.portFree());
    const QString note = home.write(s("Library/Calls/2026-05-04 1000 Call Zoom.md"), kFiledCall);
    QDir().mkpath(QuilloryPaths::audioDir());
    const QString audio = QuilloryPaths::audioDir() + s("/2026-05-04_1000-CAFEBABE.m4a");
    QFile(audio).open(QIODevice::WriteOnly);

    CallProcessing::Services services = PipelineCallRuns::liveServices();
    // Only the speech recognition is scripted; it ends once the warm-up has reached the server.
    std::atomic<bool> warmedFirst{false};
    services.transcribe = [&](const QString&, const std::optional<QString>&) {
        QDeadlineTimer deadline(15000);
        while (fake.requestsTo(s("/api/generate")).isEmpty() && !deadline.hasExpired()) QThread::msleep(10);
        warmedFirst = !fake.requestsTo(s("/api/generate")).isEmpty();
        CallPipeline::Transcription t;
        t.turns = {{1, 3, s("um hello there"), s("Mic")}, {4, 6, s("uh yes yes hi"), s("Remote 1")}, {7, 8, s("great"), s("Mic")}};
        t.coverage = {8, 8};
        return t;
    };
    CallProcessing processing(std::move(services));
    const CallProcessing::Outcome outcome = processing.process(note, audio, root, s("Jan")).result();
    EXPECT_TRUE(warmedFirst);
    ASSERT_FALSE(outcome.notePath.isEmpty()) << outcome.status.toStdString();

    const QString text = AtomicFile::readText(outcome.notePath).value_or(QString());
    EXPECT_EQ(Frontmatter::value(text, s("cleanup")), s("clean")) << text.toStdString();
    EXPECT_TRUE(text.contains(s("[00:00:01]: hello there\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(s("um hello"))) << text.toStdString();
    const auto side = AtomicFile::readText(QuilloryPaths::rawTranscriptURL(s("2026-05-04_1000-CAFEBABE.m4a")));
    ASSERT_TRUE(side.has_value());
    EXPECT_TRUE(side->startsWith(s("# Raw transcript of 2026-05-04 1000 Call Zoom.md\n\n"))) << side->toStdString();
    EXPECT_TRUE(side->contains(s("um hello there"))) << side->toStdString();
    OllamaEngine::cancelWarmUps();
}

TEST_F(LiveServices, QuittingAbortsAWarmUpStillWaiting) {
    FakeOllamaFixture fake;
    fake.setScript({{"generate_delay_ms", 60000}});
    fake.startExternal();
    OllamaEngine::warmUp();
    ASSERT_TRUE(liveServicesWait([&] { return !fake.requestsTo(s("/api/generate")).isEmpty(); }));
    QElapsedTimer clock;
    clock.start();
    OllamaEngine::cancelWarmUps();
    // The request's own limit is 10 s; an abort ends it long before.
    EXPECT_LT(clock.elapsed(), 8000);
}

TEST_F(LiveServices, TheOneShotTableCleansANote) {
    const OneShotServices table = OneShotServices::live();
    ASSERT_TRUE(table.report);
    ASSERT_TRUE(table.cleanTranscript);
    const QString note = home.write(s("Library/Calls/n.md"),
                                    "---\ntype: call\naudio: 2026-05-04_1000-CAFEBABE.m4a\n---\n\n## Conversation\n\n"
                                    "**Jan** [00:00:01]: um hello there\n**Jan** [00:00:02]: great\n");
    const auto result = table.cleanTranscript(note, root);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, s("clean"));
    EXPECT_EQ(result->turns, 2);
    EXPECT_EQ(result->skipped, 2);
    EXPECT_EQ(result->rawWords, 4);
    EXPECT_EQ(result->cleanWords, 3);
    EXPECT_EQ(Frontmatter::value(*AtomicFile::readText(note), s("cleanup")), s("clean"));
    EXPECT_FALSE(table.cleanTranscript(home.write(s("Library/Calls/bare.md"), "# Bare\n"), root).has_value());
}

TEST_F(LiveServices, AProposalDecidedInTheListReloadsTheOpenPane) {
    const QString note = home.write(s("Library/Calls/2026-05-04 1000 Call Zoom.md"),
                                    "---\ntype: call\nstatus: analyzed\nunconfirmed_speakers: [\"Remote 1: Anna Lind\"]\n---\n\n"
                                    "# Call Zoom\n\n## Conversation\n\n**Jan** [00:00:01]: Hello there\n"
                                    "**Remote 1** [00:00:04]: Hi, Anna here\n");
    const std::unique_ptr<CallProcessing> processing = PipelineCallRuns::liveProcessing();
    PipelineCallReruns reruns(*processing);
    ReadingPane::Services paneServices;
    paneServices.reruns = &reruns;
    paneServices.root = [this] { return root; };
    ReadingPane pane(paneServices);
    StreamNote shown;
    shown.id = shown.url = note;
    pane.setNote(shown);
    ASSERT_TRUE(liveServicesWait([&] { return pane.body() && !pane.body()->turns.isEmpty(); }));
    ASSERT_EQ(pane.body()->turns.at(1).speaker, s("Remote 1"));

    // Confirming in the note list renames the speaker; the open pane shows the new name.
    LibraryNoteActions actions;
    SettingsRoute route;
    MainWindowState state(actions, route, [this] { return root; });
    state.decide(MainWindowState::Decision::Confirm, shown, s("Remote 1"), s("Anna Lind"));
    EXPECT_TRUE(liveServicesWait([&] { return pane.body() && pane.body()->turns.size() == 2 &&
                                              pane.body()->turns.at(1).speaker == s("Anna Lind"); }));
}

TEST_F(LiveServices, TheCallsPaneWritesTheCalendarSettingsTheStoreReads) {
    const Settings settings = Settings::standard();
    home.write(s("cal/work/one.ics"),
               "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:sync\nDTSTART:20260504T100000Z\nDTEND:20260504T110000Z\n"
               "SUMMARY:Sync\nATTENDEE;CN=Jan Kowalski;PARTSTAT=DECLINED:mailto:jan@example.com\n"
               "ATTENDEE;CN=Anna Lind:mailto:anna@example.com\nEND:VEVENT\nEND:VCALENDAR\n");
    EventKitCalendarStore& store = EventKitCalendarStore::shared();
    ASSERT_FALSE(store.hasFullAccess());
    {
        CallsPane pane(nullptr, store);
        pane.setCalendarHints(true);
        EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(true));
        pane.setFolderChooser([this](QWidget*) { return std::optional<QString>(home.path() + s("/cal")); });
        pane.addFolderButton()->click();
        EXPECT_EQ(pane.calendarFolders(), QStringList{home.path() + s("/cal")});
        // A readable folder now: the notice goes, the toggle keeps its place.
        EXPECT_EQ(pane.calendarRow()->sub(), CallsPane::calendarSubtitle(false));
        pane.ownerEmailField()->setText(s(" jan@example.com "));
        emit pane.ownerEmailField()->editingFinished();
    }
    EXPECT_EQ(settings.string(s("calendarOwnerEmail")), s("jan@example.com"));
    EXPECT_EQ(EventKitCalendarStore::listedFolders(settings), QStringList{home.path() + s("/cal")});
    const QList<CalendarEvent> events =
        store.events(QDateTime(QDate(2026, 5, 4), QTime(9, 0), QTimeZone::utc()), QDateTime(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc()));
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0].ownerDeclined);

    // Removing the last folder removes the setting.
    CallsPane again(nullptr, store);
    EXPECT_EQ(again.ownerEmailField()->text(), s("jan@example.com"));
    again.removeCalendarFolder(home.path() + s("/cal"));
    EXPECT_FALSE(settings.contains(s("calendarFolders")));
    EXPECT_FALSE(store.hasFullAccess());
}

// How many pixels of the rectangle are close to the colour.
int pixelsOf(const QImage& image, const QRect& rect, const QColor& colour) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) < 40) ++count;
        }
    return count;
}

// A call row's mark is its application's icon, found through the desktop
// entries and the icon theme of the XDG data folders; the telephone glyph
// while none is found. A miss is looked up again, a find is kept.
TEST_F(LiveServices, ACallRowDrawsItsApplicationsIconFromItsDesktopEntry) {
    QTemporaryDir data;
    const ShellShots::DataDirs dataDirs({data.path()});
    const QColor zoomBlue(0x20, 0x60, 0xf0);
    const QColor slackGreen(0x10, 0xb0, 0x30);
    ShellShots::installApplication(data.path(), s("us.zoom.Zoom"), s("quillory-test-zoom"), zoomBlue, QString());
    home.write(s("Library/Calls/2026-05-04 1000 Call Zoom.md"),
               "---\ntype: call\ndate: 2026-05-04T10:00:00Z\nlabel: Call Zoom\ntitle: Budget with Anna\n---\n\nHello.\n");
    home.write(s("Library/Calls/2026-05-04 0900 Call Slack.md"),
               "---\ntype: call\ndate: 2026-05-04T09:00:00Z\nlabel: Call Slack\ntitle: Standup\n---\n\nHello.\n");

    LibraryNoteActions actions;
    SettingsRoute route;
    MainWindow::Services services;
    services.actions = &actions;
    services.route = &route;
    services.root = [this] { return root; };
    services.arguments = [] { return QStringList{s("quillory")}; };
    MainWindow window(services);
    window.resize(900, 600);
    window.open();
    QListView* list = window.noteList();
    const auto* delegate = static_cast<const NoteRowDelegate*>(list->itemDelegate());
    const auto markOf = [&](const QString& label) -> QRect {
        for (int row = 0; row < window.noteModel()->rowCount(); ++row) {
            const NoteListModel::Entry& e = window.noteModel()->entry(row);
            if (!e.header && e.note().label == label)
                return delegate->markRect(e.note(), list->visualRect(window.noteModel()->index(row)));
        }
        return {};
    };
    ASSERT_TRUE(liveServicesWait([&] { return !markOf(s("Call Zoom")).isNull() && !markOf(s("Call Slack")).isNull(); }));
    // Each grab paints the rows, which asks for the icons not found yet.
    const auto shows = [&](const QString& label, const QColor& colour) {
        return liveServicesWait([&] { return pixelsOf(list->viewport()->grab().toImage(), markOf(label), colour) > 150; });
    };
    EXPECT_TRUE(shows(s("Call Zoom"), zoomBlue));
    // Slack is not installed: its row keeps the glyph, drawn in ink.
    const QImage before = list->viewport()->grab().toImage();
    EXPECT_EQ(pixelsOf(before, markOf(s("Call Slack")), slackGreen), 0);
    EXPECT_GT(16 * 16 - pixelsOf(before, markOf(s("Call Slack")), Qt::white), 10);

    // Installed while the window is open: the next paint finds it.
    ShellShots::installApplication(data.path(), s("com.slack.Slack"), s("quillory-test-slack"), slackGreen, QString());
    EXPECT_TRUE(shows(s("Call Slack"), slackGreen));
    // Zoom's entry and icon gone: the icon found stays for the process.
    ASSERT_TRUE(QDir(data.path() + s("/applications")).removeRecursively());
    ASSERT_TRUE(QDir(data.path() + s("/icons")).removeRecursively());
    EXPECT_GT(pixelsOf(list->viewport()->grab().toImage(), markOf(s("Call Zoom")), zoomBlue), 150);
}

TEST_F(LiveServices, TheFixCommandFollowsTheAudioServersSocket) {
    const std::optional<QByteArray> runtimeBefore =
        qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") ? std::optional<QByteArray>(qgetenv("XDG_RUNTIME_DIR")) : std::nullopt;
    struct Case {
        const char* name;
        bool socket;
        QString command;
    };
    const Case cases[] = {
        {"PipeWire", true, s("systemctl --user restart pipewire pipewire-pulse")},
        {"PulseAudio alone", false, s("systemctl --user restart pulseaudio")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        if (c.socket) QFile(runtime.filePath(s("pipewire-0"))).open(QIODevice::WriteOnly);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EXPECT_EQ(AudioServerAlert::fixCommand(), c.command);
        EXPECT_TRUE(AudioServerAlert::notificationBody(10).endsWith(c.command));
        EXPECT_TRUE(CaptureBanners::audioServerHint(std::nullopt).contains(s("Run ") + c.command + s(" in a terminal")));
        TrayMenu::Inputs in;
        in.capture.audioServerStuck = true;
        bool trayNamesIt = false;
        for (const TrayMenu::Row& row : TrayMenu::rows(in))
            if (row.item == TrayMenu::Item::AudioStuckText) trayNamesIt = row.text == s("Audio server stuck: run ") + c.command;
        EXPECT_TRUE(trayNamesIt);
        CaptureControlling::putFixOnClipboard();
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), c.command);
    }
    if (runtimeBefore) {
        qputenv("XDG_RUNTIME_DIR", *runtimeBefore);
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }
}

// What the main window's banner area shows.
QStringList liveServicesBannerTexts(MainWindow& window) {
    QStringList texts;
    if (!window.banners()->isVisible()) return texts;
    for (const QLabel* label : window.banners()->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

MainWindow::Services liveServicesWindow(NoteActions& actions, SettingsRoute& route, const QString& root) {
    MainWindow::Services services;
    services.actions = &actions;
    services.route = &route;
    services.root = [root] { return root; };
    services.owner = s("Jan");
    services.arguments = [] { return QStringList{s("quillory")}; };
    return services;
}

// A local model pull that the AI setup starts shows in the main window's
// banner area: the row while it runs, "ready" when it ends, then nothing.
TEST_F(LiveServices, APullInProgressShowsItsRowInTheWindow) {
    FakeOllamaFixture fake;
    const QStringList wanted = OllamaBootstrap::wantedModels();
    ASSERT_FALSE(wanted.isEmpty());
    QJsonObject pulls;
    for (const QString& model : wanted) {
        QJsonArray lines{R"({"status":"pulling manifest"})"};
        for (int i = 1; i <= 40; ++i) lines.append(QString(R"({"status":"pulling l","total":4000,"completed":%1})").arg(i * 100));
        lines.append(R"({"status":"success"})");
        pulls.insert(model, lines);
    }
    fake.setScript({{"pull", pulls}, {"chunk_bytes", 32}, {"pause_ms", 5}});
    fake.startExternal();
    LibraryNoteActions actions;
    SettingsRoute route;
    MainWindow window(liveServicesWindow(actions, route, root));
    ModelPullRows::attach(window);
    window.show();
    EXPECT_TRUE(liveServicesBannerTexts(window).isEmpty());

    OllamaBootstrap::ensureModels();
    ASSERT_TRUE(liveServicesWait([&] {
        const QStringList texts = liveServicesBannerTexts(window);
        return texts.contains(s("Setting up the local AI model (one time)")) && texts.contains(wanted.first());
    })) << liveServicesBannerTexts(window).join(u'|').toStdString();
    ASSERT_TRUE(liveServicesWait([&] { return liveServicesBannerTexts(window).contains(s("Local AI model ready")); }, 30000))
        << liveServicesBannerTexts(window).join(u'|').toStdString();
    // Four seconds after the last pull ended, the row is gone.
    EXPECT_TRUE(liveServicesWait([&] { return !window.banners()->isVisible(); }, 15000))
        << liveServicesBannerTexts(window).join(u'|').toStdString();
}

// Each pull row writes its sizes in its own units: the language model's in
// units of 1024 labelled "GB" and "MB", a speech model's in the decimal units
// the first-run window shows that file in.
TEST_F(LiveServices, EachPullRowWritesSizesInItsUnits) {
    LibraryNoteActions actions;
    SettingsRoute route;
    MainWindow window(liveServicesWindow(actions, route, root));
    ModelPullRows::attach(window);
    window.show();
    struct Case {
        quint64 completed;
        quint64 total;
        const char* language;
        const char* speech;
    };
    const Case cases[] = {
        {quint64(512) << 20, quint64(2) << 30, "512 MB of 2.0 GB (25%)", "537 MB of 2.1 GB (25%)"},
        {1'288'490'188, 5'368'709'120, "1.2 GB of 5.0 GB (23%)", "1.3 GB of 5.4 GB (23%)"},
        {12'582'912, 25'165'824, "12 MB of 24 MB (50%)", "12.6 MB of 25.2 MB (50%)"},
    };
    for (const Case& c : cases) {
        OllamaPullProgress progress;
        progress.phase = OllamaPullProgress::Phase::Downloading;
        progress.completed = c.completed;
        progress.total = c.total;
        progress.model = s("qwen3.5:9b");
        OllamaPullStatus::shared().update(progress);
        progress.model = s("Whisper large-v3");
        OllamaPullStatus::speechModels().update(progress);
        EXPECT_TRUE(liveServicesWait([&] {
            const QStringList texts = liveServicesBannerTexts(window);
            return texts.contains(s(c.language)) && texts.contains(s(c.speech));
        })) << c.language << ": " << liveServicesBannerTexts(window).join(u'|').toStdString();
    }
}

// The first call on a new machine: whisper-server is on PATH (here the real
// pocketsphinx recogniser under that name), the calls' model file is not in
// place, the model hub answers. The call's run downloads the model through
// the store (size and SHA-256 checked), the window's banner area shows the
// download, and the call is transcribed.
TEST_F(LiveServices, AFirstCallDownloadsItsSpeechModelAndTranscribes) {
#ifndef QUILLORY_POCKETSPHINX_SERVER
    GTEST_SKIP() << "pocketsphinx is not installed";
#else
    ProgramOnPath whisperServer(s("whisper-server"), s(QUILLORY_POCKETSPHINX_SERVER));
    const QString tag = CallPipeline::asrModel(Env());
    QTemporaryDir repository;
    // The recogniser's settings stand in for the ggml file: its defaults.
    const QByteArray modelBytes = "{\"workers\": 2}\n";
    {
        QFile model(repository.filePath(SpeechModelFetch::source(tag).file));
        ASSERT_TRUE(model.open(QIODevice::WriteOnly));
        model.write(modelBytes);
    }
    FakeModelHub hub(s("ggerganov/whisper.cpp"), s("main"), repository.path());
    // Slow enough to be seen under way.
    hub.setFault(SpeechModelFetch::source(tag).file, FakeModelHub::Fault::stalled(std::chrono::milliseconds(1500)));
    Settings::standard().set(s("speechModelHub"), hub.endpoint());
    ASSERT_FALSE(QFileInfo::exists(SpeechModelFetch::target(tag)));

    FakeOllamaFixture fake;
    fake.startExternal();
    QDir().mkpath(QuilloryPaths::audioDir());
    const QString audioName = s("2026-05-04_1000-CAFEBABE.m4a");
    QTemporaryDir voices;
    const AudioFixtures::Format mono{16000, 1, {}};
    const QString owner = AudioFixtures::speech(voices.filePath(s("owner.wav")),
                                                s("Hello, thank you for calling. What can I do for you today?"), mono,
                                                s("festival:cmu_us_slt_arctic_hts"));
    const QString remote = AudioFixtures::speech(voices.filePath(s("remote.wav")),
                                                 s("I would like to talk about the invoice for the new office chairs."), mono,
                                                 s("festival:kal_diphone"));
    AudioFixtures::twoChannel(QuilloryPaths::audioDir() + u'/' + audioName, owner, remote);
    const QString note = home.write(s("Library/Calls/2026-05-04 1000 Call Zoom.md"), kFiledCall);

    LibraryNoteActions actions;
    SettingsRoute route;
    MainWindow window(liveServicesWindow(actions, route, root));
    ModelPullRows::attach(window);
    window.show();
    QStringList seenInBanner;
    CallProcessing processing(PipelineCallRuns::liveServices());
    QFuture<CallProcessing::Outcome> run = processing.process(note, QuilloryPaths::audioDir() + u'/' + audioName, root, s("Jan"));
    ASSERT_TRUE(liveServicesWait([&] {
        seenInBanner += liveServicesBannerTexts(window);
        return run.isFinished();
    }, 240000));
    const CallProcessing::Outcome outcome = run.result();
    QCoreApplication::processEvents();

    QFile placed(SpeechModelFetch::target(tag));
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly)) << outcome.status.toStdString();
    EXPECT_EQ(placed.readAll(), modelBytes);
    EXPECT_EQ(hub.contentRequests(SpeechModelFetch::source(tag).file), 1);
    EXPECT_TRUE(seenInBanner.contains(s("Setting up the speech model (one time)"))) << seenInBanner.join(u'|').toStdString();
    EXPECT_TRUE(seenInBanner.contains(s("Whisper large-v3"))) << seenInBanner.join(u'|').toStdString();

    ASSERT_FALSE(outcome.notePath.isEmpty()) << outcome.status.toStdString();
    const QString text = AtomicFile::readText(outcome.notePath).value_or(QString());
    EXPECT_NE(Frontmatter::value(text, s("status")), s("transcription failed")) << text.toStdString();
    const qsizetype conversation = text.indexOf(s("## Conversation"));
    ASSERT_GE(conversation, 0) << text.toStdString();
    EXPECT_TRUE(text.mid(conversation).contains(s("[00:00:"))) << text.toStdString();
    SpeechServers::shared().stopAll();
    OllamaEngine::cancelWarmUps();
#endif
}

}  // namespace
