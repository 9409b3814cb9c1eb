#include "AppIcon.h"
#include "CaptureControlling.h"
#include "LibraryNoteActions.h"
#include "MainWindow.h"
#include "MenuBarIcon.h"
#include "PrivateDBus.h"
#include "ProcessQuit.h"
#include "QuitRoutine.h"
#include "SettingsSandbox.h"
#include "ShellShots.h"
#include "SingleInstance.h"
#include "StartupRoutine.h"
#include "TrayMenu.h"
#include "TrayMenuActions.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <stdexcept>

namespace {

using TrayMenu::Item;

QList<Item> itemsOf(const QList<TrayMenu::Row>& rows) {
    QList<Item> items;
    for (const auto& row : rows) items.append(row.item);
    return items;
}

const TrayMenu::Row* rowFor(const QList<TrayMenu::Row>& rows, Item item) {
    for (const auto& row : rows)
        if (row.item == item) return &row;
    return nullptr;
}

TEST(TrayMenuTest, RowsAndIconPerState) {
    struct Case {
        const char* name;
        CaptureStatus capture;
        bool hotkey;
        bool onboarded;
        QList<Item> items;
        TrayMenu::Icon icon;
        QString header;
    };
    CaptureStatus recording;
    recording.recordingLabel = "Call Zoom";
    recording.recordingStartedAt = QDateTime::currentDateTimeUtc();
    recording.audioServerStuck = true;
    recording.pipelineBusy = true;
    recording.silencePrompt = SilencePrompt{QDateTime::currentDateTimeUtc(), std::nullopt};
    CaptureStatus stuck;
    stuck.audioServerStuck = true;
    stuck.startPending = true;
    CaptureStatus busy;
    busy.pipelineBusy = true;
    const QList<Item> tail{Item::Separator, Item::Open, Item::Settings, Item::CheckUpdates};
    const QList<Case> cases{
        {"idle", {}, false, false,
         QList<Item>{Item::Header} + tail +
             QList<Item>{Item::WelcomeTour, Item::StartRecording, Item::AutoRecord, Item::Separator,
                         Item::EnableDictation, Item::Cleanup, Item::Separator, Item::Quit},
         TrayMenu::Icon::Dot, "Quillory 1.2"},
        {"recording", recording, true, true,
         QList<Item>{Item::Header, Item::SilenceText, Item::KeepRecording} + tail +
             QList<Item>{Item::StopRecording, Item::AutoRecord, Item::Separator, Item::DictationText, Item::Cleanup,
                         Item::Separator, Item::Quit},
         TrayMenu::Icon::RecordingDot, "Recording: Call Zoom"},
        {"stuck, starting", stuck, false, true,
         QList<Item>{Item::Header, Item::AudioStuckText, Item::CopyFix} + tail +
             QList<Item>{Item::StartingText, Item::AutoRecord, Item::Separator, Item::EnableDictation, Item::Cleanup,
                         Item::Separator, Item::Quit},
         TrayMenu::Icon::Warning, "Quillory 1.2"},
        {"processing", busy, false, true,
         QList<Item>{Item::Header} + tail +
             QList<Item>{Item::StartRecording, Item::AutoRecord, Item::Separator, Item::EnableDictation, Item::Cleanup,
                         Item::Separator, Item::Quit},
         TrayMenu::Icon::Working, "Quillory 1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayMenu::Inputs in;
        in.capture = c.capture;
        in.hotkeyActive = c.hotkey;
        in.onboardingDone = c.onboarded;
        in.version = QString("1.2");
        const QList<TrayMenu::Row> rows = TrayMenu::rows(in);
        EXPECT_EQ(itemsOf(rows), c.items);
        EXPECT_EQ(TrayMenu::icon(c.capture), c.icon);
        EXPECT_EQ(rows.first().text, c.header);
        EXPECT_FALSE(rows.first().enabled);
    }
    TrayMenu::Inputs in;
    const QList<TrayMenu::Row> rows = TrayMenu::rows(in);
    EXPECT_EQ(rows.first().text, "Quillory dev");
    struct Key {
        Item item;
        const char* shortcut;
    };
    for (const Key& k : {Key{Item::Open, "Ctrl+O"}, Key{Item::Settings, "Ctrl+,"}, Key{Item::StartRecording, "Ctrl+R"},
                         Key{Item::Quit, "Ctrl+Q"}, Key{Item::CheckUpdates, ""}})
        EXPECT_EQ(rowFor(rows, k.item)->shortcut, QKeySequence(QString::fromLatin1(k.shortcut)));
    EXPECT_EQ(rowFor(rows, Item::EnableDictation)->text, "Enable Dictation (needs X11)");
    EXPECT_EQ(rowFor(rows, Item::AutoRecord)->checked, std::optional<bool>(false));
}

// The menu's entries in the rows' terms: texts as shown (a doubled "&" is
// one), separators, states and keys, for comparing with TrayMenu's rows.
QStringList shownEntries(const QMenu& menu) {
    QStringList entries;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            entries << QStringLiteral("---");
            continue;
        }
        QString text = action->text();
        text.replace(QStringLiteral("&&"), QStringLiteral("&"));
        entries << QStringLiteral("%1|%2|%3|%4")
                       .arg(text, action->isEnabled() ? "on" : "off",
                            action->isCheckable() ? (action->isChecked() ? "checked" : "unchecked") : "",
                            action->shortcut().toString());
    }
    return entries;
}

QStringList entriesOf(const QList<TrayMenu::Row>& rows) {
    QStringList entries;
    for (const TrayMenu::Row& row : rows) {
        if (row.item == Item::Separator) {
            entries << QStringLiteral("---");
            continue;
        }
        entries << QStringLiteral("%1|%2|%3|%4")
                       .arg(row.text, row.enabled ? "on" : "off",
                            row.checked ? (*row.checked ? "checked" : "unchecked") : "", row.shortcut.toString());
    }
    return entries;
}

QAction* entryNamed(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions())
        if (action->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == text) return action;
    return nullptr;
}

// A capture controller that counts presses of the recording button.
class CountingCapture : public ShellShots::Capture {
public:
    int toggles = 0;
    void toggleManual() override { ++toggles; }
};

// The main window with the library services of the program.
struct ShellWindow {
    QTemporaryDir library;
    LibraryNoteActions actions;
    SettingsRoute route;
    std::unique_ptr<MainWindow> window;
    ShellWindow() {
        MainWindow::Services services;
        services.actions = &actions;
        services.route = &route;
        services.root = [this] { return library.path(); };
        services.owner = QStringLiteral("Owner");
        services.arguments = [] { return QStringList{QStringLiteral("quillory")}; };
        window = std::make_unique<MainWindow>(services);
    }
};

// The window's menu given the tray's rows holds exactly those rows, follows
// the state by the same rules, and each entry does its work from there.
TEST(TrayMenuActionsTest, TheWindowsMenuHoldsTheTrayRowsAndTheyWork) {
    SettingsSandbox sandbox;
    ShellWindow shell;
    QMenu& menu = *shell.window->appMenu();
    CountingCapture capture;
    ShellShots::Dictation dictation;
    TrayMenuActions rows(capture, dictation, menu);
    rows.setVersion(QStringLiteral("1.2"));

    struct Case {
        const char* name;
        CaptureStatus capture;
        bool hotkey;
        bool cleanup;
        bool onboarded;
    };
    CaptureStatus recording;
    recording.recordingLabel = QStringLiteral("Call AT&T");
    recording.recordingStartedAt = QDateTime::currentDateTimeUtc();
    recording.silencePrompt = SilencePrompt{QDateTime::currentDateTimeUtc(), std::nullopt};
    recording.autoRecord = true;
    CaptureStatus stuck;
    stuck.audioServerStuck = true;
    stuck.startPending = true;
    const Case cases[] = {
        {"idle, first run", {}, true, true, false},
        {"recording, prompted", recording, false, false, true},
        {"audio server stuck, starting", stuck, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.settings().set(QStringLiteral("onboardingDone"), c.onboarded);
        dictation.active = c.hotkey;
        dictation.cleanup = c.cleanup;
        capture.set(c.capture);
        rows.rebuild();  // as after the tour: the setting announces nothing
        TrayMenu::Inputs in;
        in.capture = c.capture;
        in.hotkeyActive = c.hotkey;
        in.cleanupEnabled = c.cleanup;
        in.onboardingDone = c.onboarded;
        in.version = QStringLiteral("1.2");
        EXPECT_EQ(shownEntries(menu), entriesOf(TrayMenu::rows(in)));
    }

    // A change that leaves the rows alone leaves the entries alone.
    sandbox.settings().set(QStringLiteral("onboardingDone"), false);
    dictation.active = false;
    dictation.cleanup = true;
    capture.set({});
    const QList<QAction*> before = menu.actions();
    CaptureStatus busy;
    busy.pipelineBusy = true;
    capture.set(busy);
    EXPECT_EQ(menu.actions(), before);

    // Each entry does its work from the window's menu.
    struct Signal {
        const char* entry;
        void (TrayMenuActions::*signal)();
    };
    for (const Signal& sig : {Signal{"Open Quillory", &TrayMenuActions::openRequested},
                              Signal{"Settings...", &TrayMenuActions::settingsRequested},
                              Signal{"Check for Updates", &TrayMenuActions::checkForUpdatesRequested},
                              Signal{"Welcome Tour", &TrayMenuActions::onboardingRequested},
                              Signal{"Quit Quillory", &TrayMenuActions::quitRequested}}) {
        QSignalSpy spy(&rows, sig.signal);
        QAction* action = entryNamed(menu, QString::fromLatin1(sig.entry));
        ASSERT_NE(action, nullptr) << sig.entry;
        action->trigger();
        EXPECT_EQ(spy.count(), 1) << sig.entry;
    }
    entryNamed(menu, QStringLiteral("Start Recording"))->trigger();
    EXPECT_EQ(capture.toggles, 1);
    entryNamed(menu, QStringLiteral("Enable Dictation (needs X11)"))->trigger();
    EXPECT_EQ(dictation.armed, 1);
    entryNamed(menu, QStringLiteral("Auto-record calls"))->trigger();
    EXPECT_TRUE(capture.current.autoRecord);
    entryNamed(menu, QStringLiteral("AI cleanup of dictations"))->trigger();
    EXPECT_FALSE(dictation.cleanup);
    QCoreApplication::processEvents();
    EXPECT_TRUE(entryNamed(menu, QStringLiteral("Auto-record calls"))->isChecked());
    EXPECT_FALSE(entryNamed(menu, QStringLiteral("AI cleanup of dictations"))->isChecked());

    // And from the keyboard, with the window in front.
    shell.window->show();
    shell.window->activateWindow();
    QDeadlineTimer deadline(10000);
    while (QApplication::activeWindow() != shell.window.get() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(QApplication::activeWindow(), shell.window.get());
    QTest::keyClick(shell.window.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(capture.toggles, 2);
    QSignalSpy settings(&rows, &TrayMenuActions::settingsRequested);
    QTest::keyClick(shell.window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings.count(), 1);
}

TEST(MenuBarIconTest, MasksInInkAndARedDot) {
    for (TrayMenu::Icon which : {TrayMenu::Icon::Dot, TrayMenu::Icon::Working, TrayMenu::Icon::Warning,
                                 TrayMenu::Icon::RecordingDot}) {
        const QImage img = MenuBarIcon::image(which, Qt::black);
        int inked = 0;
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() < 128) continue;
                ++inked;
                if (c.red() > 200 && c.green() < 100) ++red;
            }
        EXPECT_GT(inked, img.width() * img.height() / 20) << int(which);
        EXPECT_EQ(red > 0, which == TrayMenu::Icon::RecordingDot) << int(which);
        EXPECT_EQ(MenuBarIcon::icon(which, Qt::black).isMask(), which != TrayMenu::Icon::RecordingDot);
    }
    // The idle mark has its slanted gap: a clear line between the stroke and the lips.
    EXPECT_EQ(MenuBarIcon::image(TrayMenu::Icon::Dot, Qt::black, 1).size(), QSize(20, 18));
}

// The glyph laid on a panel: how many of its pixels stand clearly apart from
// the panel's colour.
struct OnPanel {
    int distinct = 0;
    int area = 0;
};

OnPanel onPanel(const QImage& icon, const QColor& panel) {
    QImage shown(icon.size(), QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(icon.devicePixelRatio());
    shown.fill(panel);
    {
        QPainter p(&shown);
        p.drawImage(QPoint(0, 0), icon);
    }
    OnPanel result;
    result.area = shown.width() * shown.height();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            const int dr = c.red() - panel.red(), dg = c.green() - panel.green(), db = c.blue() - panel.blue();
            if (dr * dr + dg * dg + db * db > 120 * 120) ++result.distinct;
        }
    return result;
}

double relativeLuminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// What the glyph's ink stands on: the pixels two and three pixels away from
// it, and how many of them are within 3:1 of the ink. A thin rim around a
// glyph that matches the panel leaves the panel there.
struct GlyphGround {
    int ink = 0;
    int around = 0;
    int faint = 0;
};

GlyphGround groundAround(const QImage& icon, const QColor& ink, const QColor& panel) {
    QImage shown(icon.size(), QImage::Format_ARGB32);
    shown.fill(panel);
    {
        QPainter p(&shown);
        p.drawImage(QRect(QPoint(0, 0), icon.size()), icon);
    }
    const int w = shown.width(), h = shown.height();
    QList<bool> inked(w * h, false);
    GlyphGround result;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor c = shown.pixelColor(x, y);
            const int dr = c.red() - ink.red(), dg = c.green() - ink.green(), db = c.blue() - ink.blue();
            inked[y * w + x] = icon.pixelColor(x, y).alpha() >= 200 && dr * dr + dg * dg + db * db < 40 * 40;
            result.ink += inked[y * w + x];
        }
    const double inkLight = relativeLuminance(ink);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nearest = 99;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && inked[ny * w + nx])
                        nearest = std::min(nearest, std::max(std::abs(dx), std::abs(dy)));
                }
            if (nearest < 2 || nearest > 3) continue;
            ++result.around;
            const double ground = relativeLuminance(shown.pixelColor(x, y));
            if ((std::max(inkLight, ground) + 0.05) / (std::min(inkLight, ground) + 0.05) < 3.0) ++result.faint;
        }
    return result;
}

TEST(MenuBarIconTest, EveryGlyphReadsOnLightAndDarkPanelsWhateverTheScheme) {
    using Scheme = DesktopColorScheme::Scheme;
    const QColor panels[] = {QColor(0xf6, 0xf5, 0xf4), QColor(0xd8, 0xd8, 0xd8), QColor(0x30, 0x30, 0x30),
                             QColor(0x00, 0x00, 0x00)};
    for (Scheme scheme : {Scheme::Unknown, Scheme::NoPreference, Scheme::Dark, Scheme::Light}) {
        const MenuBarIcon::PanelInks inks = MenuBarIcon::panelInks(scheme);
        // The glyph follows the scheme: light on a dark desktop (and on its
        // own dark plate where no preference is known), dark on a light one.
        EXPECT_EQ(inks.ink.lightness() > 128, scheme != Scheme::Light) << int(scheme);
        // Without a known scheme the panel may be light or dark: the whole
        // glyph must stand apart from either, not just a rim around it.
        const bool unknown = scheme == Scheme::Unknown || scheme == Scheme::NoPreference;
        for (TrayMenu::Icon which : {TrayMenu::Icon::Dot, TrayMenu::Icon::Working, TrayMenu::Icon::Warning,
                                     TrayMenu::Icon::RecordingDot})
            for (const QColor& panel : panels)
                for (qreal scale : {1.0, 2.0}) {
                    const OnPanel seen = onPanel(MenuBarIcon::image(which, inks, scale), panel);
                    EXPECT_GT(seen.distinct, seen.area / 12)
                        << "scheme " << int(scheme) << " icon " << int(which) << " panel " << panel.name().toStdString()
                        << " scale " << scale;
                    // At once their size the waveform's bars are thinner than a
                    // pixel and never reach their ink: the ground is judged at twice.
                    if (!unknown || which == TrayMenu::Icon::RecordingDot || scale < 2) continue;
                    const GlyphGround ground = groundAround(MenuBarIcon::image(which, inks, scale), inks.ink, panel);
                    EXPECT_GT(ground.ink, 20) << int(which);
                    EXPECT_LE(ground.faint, ground.around / 10)
                        << "scheme " << int(scheme) << " icon " << int(which) << " panel " << panel.name().toStdString()
                        << " scale " << scale << ": " << ground.faint << " of " << ground.around;
                }
    }
    // The bare black mask it replaces is lost on a dark panel.
    EXPECT_LT(onPanel(MenuBarIcon::image(TrayMenu::Icon::Dot, Qt::black, 1.0), QColor(0x30, 0x30, 0x30)).distinct, 5);
}

TEST(AppIconTest, EverySizeFromBesideTheProgram) {
    const QIcon icon = AppIcon::load();
    ASSERT_FALSE(icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

class RecordingSteps : public StartupSteps {
public:
    QStringList calls;
    bool llama = true;
    void startUpdater() override { calls << "updater"; }
    void preloadSpeechModels() override { calls << "preload"; }
    void startOllama() override { calls << "ollama"; }
    void provisionModelsWhenOllamaAnswers() override { calls << "provision"; }
    bool cleanupEngineIsLlama() override { return llama; }
    void installCleanupSignalHandlers() override { calls << "cleanup-signals"; }
    void ensureCleanupServer() override { calls << "cleanup"; }
    void stopCleanupServer() override { calls << "stop-cleanup"; }
    void stopOllama() override { calls << "stop-ollama"; }
    void stopSpeechServers() override { calls << "stop-speech"; }
    void carryVoiceGalleryForward() override { calls << "gallery"; }
    void stopVoiceGalleryCarry() override { calls << "stop-gallery"; }
};

TEST(StartupRoutineTest, OrderPerLaunchMode) {
    struct Case {
        const char* name;
        bool principal;
        std::optional<QVariant> dictationCleanup;
        bool llama;
        QStringList calls;
    };
    const QStringList full{"updater", "preload", "ollama", "provision", "cleanup-signals", "cleanup", "gallery"};
    const QList<Case> cases{
        {"principal, defaults", true, std::nullopt, true, full},
        {"deep link or one-shot or test run", false, std::nullopt, true, {"updater"}},
        {"cleanup off", true, QVariant(false), true, {"updater", "preload", "ollama", "provision", "gallery"}},
        {"cleanup a string", true, QVariant("yes"), true, full},
        {"another engine", true, std::nullopt, false, {"updater", "preload", "ollama", "provision", "gallery"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsSandbox sandbox;
        if (c.dictationCleanup) sandbox.settings().set("dictationCleanup", *c.dictationCleanup);
        RecordingSteps steps;
        steps.llama = c.llama;
        QuitRoutine quit;
        StartupRoutine::run(c.principal, sandbox.settings(), steps, quit);
        EXPECT_EQ(steps.calls, c.calls);
        steps.calls.clear();
        quit.runStops();
        EXPECT_EQ(steps.calls, c.principal ? QStringList({"stop-gallery", "stop-cleanup", "stop-ollama", "stop-speech"})
                                           : QStringList());
    }
}

TEST(QuitRoutineTest, StopsRunOnceInOrderWhateverAsks) {
    QuitRoutine quit;
    QStringList ran;
    quit.addStop("capture", [&] { ran << "shutdown"; });
    quit.addStop("failing", [&] {
        ran << "failing";
        throw std::runtime_error("gone");
    });
    // By the time the stops run, the process's quit has begun: a run that a
    // stopped server lets go cannot start it again.
    bool quitting = false;
    quit.addStop("servers", [&] {
        ran << "servers";
        quitting = ProcessQuit::begun();
    });
    int exitStatus = -1;
    quit.setExit([&](int status) { exitStatus = status; });
    quit.installSignalHandlers();
    int finished = 0;
    QObject::connect(&quit, &QuitRoutine::finished, [&] { ++finished; });
    // A SIGTERM (logout) runs the routine on the GUI thread.
    ::raise(SIGTERM);
    QDeadlineTimer deadline(5000);
    while (!quit.hasRun() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ran, QStringList({"shutdown", "failing", "servers"}));
    EXPECT_TRUE(quitting);
    quit.runStops();  // aboutToQuit after the menu's quit: nothing again
    EXPECT_EQ(ran.size(), 3);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(exitStatus, 0);
}

TEST(SingleInstanceTest, OnePrincipalPerLogin) {
    PrivateDBus bus;
    SingleInstance first(bus.connection());
    ASSERT_EQ(first.claim(), SingleInstance::Role::Principal);
    int activated = 0;
    QObject::connect(&first, &SingleInstance::activateRequested, [&] { ++activated; });
    // A second launch is another process: it asks the first to activate.
    QProcess second;
    second.start("dbus-send", {"--session", "--print-reply", "--dest=com.quillory.app", "/com/quillory/app",
                               "com.quillory.app.Activate"});
    QDeadlineTimer deadline(10000);
    while (second.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.waitForFinished(20);
    }
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(activated, 1);
    SingleInstance none{QDBusConnection(QString())};
    EXPECT_EQ(none.claim(), SingleInstance::Role::NoBus);
}

TEST(ClipboardTest, FixCommandAloneOnTheXClipboard) {
    QGuiApplication::clipboard()->setText("something else", QClipboard::Clipboard);
    CaptureControlling::putFixOnClipboard();
    // xclip asks this process for the selection: keep the event loop turning.
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", "clipboard"});
    QDeadlineTimer deadline(10000);
    while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        xclip.waitForFinished(20);
    }
    EXPECT_EQ(xclip.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()), CaptureControlling::audioServerFixCommand());
}

}  // namespace
