#include "QuilloryApp.h"

#include "CaptureController.h"
#include "ContextIndexer.h"
#include "DesktopNotifications.h"
#include "EngineLocalModels.h"
#include "CaretPaster.h"
#include "DictationController.h"
#include "ModelPullRows.h"
#include "OnboardingSpeech.h"
#include "LaunchMode.h"
#include "LibraryRebuild.h"
#include "Owner.h"
#include "LibraryNoteActions.h"
#include "Log.h"
#include "MainWindow.h"
#include "NotesChangeNotifier.h"
#include "NotesChangedSource.h"
#include "OnboardingWindow.h"
#include "PipelineCallReruns.h"
#include "QuilloryPaths.h"
#include "OllamaEngine.h"
#include "QuitRoutine.h"
#include "SettingsRoute.h"
#include "SettingsView.h"
#include "SingleInstance.h"
#include "StartupRoutine.h"
#include "CallProcessing.h"
#include "PipelineCallRuns.h"
#include "CallerApps.h"
#include "SummaryRegeneration.h"
#include "VoiceMemoryLearner.h"
#include "Tray.h"
#include "TrayMenuActions.h"
#include "ReviewFlags.h"
#include "ReviewReportView.h"
#include "BasicStartupSteps.h"
#include "LiveCleanupServer.h"
#include "Updater.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QSystemTrayIcon>

namespace {

ReviewReportView::Kind reviewKindOf(ReviewFlags::Kind kind) {
    switch (kind) {
    case ReviewFlags::Kind::Overridden: return ReviewReportView::Kind::Overridden;
    case ReviewFlags::Kind::UnknownName: return ReviewReportView::Kind::UnknownName;
    case ReviewFlags::Kind::NamedOnce: return ReviewReportView::Kind::NamedOnce;
    case ReviewFlags::Kind::Cleanup: return ReviewReportView::Kind::Cleanup;
    case ReviewFlags::Kind::Transcript: return ReviewReportView::Kind::Transcript;
    }
    return ReviewReportView::Kind::Transcript;
}

// The library's self-check, in the sheet's terms.
ReviewReportView::Report reviewReportOfLibrary(const QString& root, const QString& owner) {
    const ReviewFlags::Report found =
        ReviewFlags::report(root, owner.isEmpty() ? std::nullopt : std::optional<QString>(owner));
    ReviewReportView::Report report;
    for (auto it = found.counts.cbegin(); it != found.counts.cend(); ++it)
        report.counts.insert(reviewKindOf(it.key()), it.value());
    report.notes = found.notes;
    report.flagged = found.flagged;
    for (const ReviewFlags::FlaggedNote& note : found.worst)
        report.worst.append({note.note, note.flags});
    return report;
}

std::unique_ptr<CaptureController> makeCaptureController(DesktopNotifications& notifications) {
    CaptureController::Services services;
    services.notifications = &notifications;
    return std::make_unique<CaptureController>(std::move(services));
}
}  // namespace

QuilloryApp::QuilloryApp()
    : m_updater(std::make_unique<Updater>()), m_quit(std::make_unique<QuitRoutine>()),
      m_notifications(std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus())),
      m_capture(makeCaptureController(*m_notifications)),
      m_cleanupServer(std::make_unique<LiveCleanupServer>()), m_localModels(std::make_unique<EngineLocalModels>()),
      m_noteActions(std::make_unique<LibraryNoteActions>()), m_notesChanged(std::make_unique<NotesChangedSource>()),
      m_steps(std::make_unique<BasicStartupSteps>(*m_updater)) {
    // Notes written in this process reach the window through the one poster.
    QObject::connect(&NotesChangeNotifier::shared(), &NotesChangeNotifier::notesDidChange, m_notesChanged.get(),
                     &NotesChangedSource::notesChanged);
}

QuilloryApp::~QuilloryApp() {
    delete m_onboarding;
    m_menuRows = nullptr;
    m_tray.reset();
    m_windowMenuRows.reset();
    m_window.reset();
    m_reruns.reset();
    if (m_callProcessing) {
        CallPipelineRuns::registerImplementation(nullptr);
        m_callRuns.reset();
        SummaryRegeneration::setShared(nullptr);
        CallProcessing::setInstance(nullptr);
        m_callProcessing.reset();
    }
}

int QuilloryApp::run() {
    const bool principal = LaunchMode::isPrincipalApp();
    if (principal) {
        VoiceMemoryLearner::install();
        m_callProcessing = PipelineCallRuns::liveProcessing();
        SummaryRegeneration::setShared(m_callProcessing.get());
        m_reruns = std::make_unique<PipelineCallReruns>(*m_callProcessing);
        m_callRuns = std::make_unique<PipelineCallRuns>(*m_callProcessing);
        CallPipelineRuns::registerImplementation(m_callRuns.get());
        CallProcessing::setInstance(m_callProcessing.get());
    }
    QApplication::setQuitOnLastWindowClosed(false);

    // A second principal launch only brings the running one forward.
    if (principal) {
        m_instance = std::make_unique<SingleInstance>(QDBusConnection::sessionBus());
        if (m_instance->claim() == SingleInstance::Role::Secondary) {
            m_steps->startUpdater();
            return 0;
        }
        connect(m_instance.get(), &SingleInstance::activateRequested, this, &QuilloryApp::openMainWindow);
    }

    auto dictation = std::make_unique<DictationController>(
        DictationController::Services::standard(QCoreApplication::arguments(), principal));
    DictationController* controller = dictation.get();
    m_dictation = std::move(dictation);

    if (!LaunchMode::isTestRun() && !LaunchMode::isDeepLink(QCoreApplication::arguments())) {
        // The library's folders and index, while the window opens with what
        // is on disk. A quit stops the rebuild at its next file, first of
        // all: the next start rebuilds anyway, and a call filed while
        // quitting writes the index after it.
        m_libraryRebuild = std::make_unique<LibraryRebuild>();
        m_quit->addStop(QStringLiteral("library index"), [this] { m_libraryRebuild->stop(); });
        m_libraryRebuild->start(QuilloryPaths::root(), Owner::name(), [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The pages it refreshed show in a window that is open.
                    if (m_window && m_window->isVisible()) m_window->state().reloadKeepingSelection();
                },
                Qt::QueuedConnection);
        });
    }
    // The recording in progress is filed before the services stop; other
    // applications' volume and the owner's clipboard come back before the
    // servers stop.
    m_quit->addStop(QStringLiteral("capture"), [this] { m_capture->shutdown(); });
    m_quit->addStop(QStringLiteral("dictation"), [controller] {
        controller->restoreDucking();
        CaretPaster::shared().restoreNow();
    });
    // A model warm-up still waiting for its reply must not hold the exit.
    m_quit->addStop(QStringLiteral("model warm-up"), &OllamaEngine::cancelWarmUps);
    if (principal) m_capture->startServices();
    StartupRoutine::run(principal, Settings::standard(), *m_steps, *m_quit);
    if (principal) m_quit->installSignalHandlers();
    m_capture->simulateBannerIfRequested(QCoreApplication::arguments());
    // Leaving any other way (logout, the session ending) still runs the stops.
    connect(qApp, &QCoreApplication::aboutToQuit, m_quit.get(), &QuitRoutine::runStops);

    Log::line(QStringLiteral("library at %1").arg(QuilloryPaths::root()));
    MainWindow::Services services;
    services.actions = m_noteActions.get();
    services.reruns = m_reruns.get();
    services.capture = m_capture.get();
    services.notesChanged = m_notesChanged.get();
    services.bus = QDBusConnection::sessionBus();
    services.reviewReport = &reviewReportOfLibrary;
    services.settingsView = [this](SettingsPane pane, QWidget* parent) -> QWidget* {
        SettingsView::Services settings{m_capture.get(), m_dictation.get(), m_cleanupServer.get(), m_localModels.get()};
        settings.inTray = !m_windowMenuRows;
        return new SettingsView(pane, settings, parent);
    };
    m_window = std::make_unique<MainWindow>(std::move(services));
    ModelPullRows::attach(*m_window);
    connect(m_window.get(), &MainWindow::settingsRequested, this, &QuilloryApp::showSettings);
    connect(m_window.get(), &MainWindow::onboardingRequested, this, &QuilloryApp::showOnboarding);
    connect(m_window.get(), &MainWindow::quitRequested, m_quit.get(), &QuitRoutine::quit);
    connect(m_updater.get(), &Updater::checkRequested, this, [this](const QString& text) {
        QMessageBox::information(m_window.get(), QStringLiteral("Check for Updates"), text);
    });

    // The tray menu's rows live in the tray item, or in the window's menu
    // where no tray host would show the item.
    if (principal && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<Tray>(*m_capture, *m_dictation);
        m_menuRows = &m_tray->actions();
    } else if (principal) {
        m_windowMenuRows = std::make_unique<TrayMenuActions>(*m_capture, *m_dictation, *m_window->appMenu());
        m_menuRows = m_windowMenuRows.get();
    }
    if (m_menuRows) {
        const QString version = QCoreApplication::applicationVersion();
        m_menuRows->setVersion(version.isEmpty() ? std::nullopt : std::optional<QString>(version));
        connect(m_menuRows, &TrayMenuActions::openRequested, this, &QuilloryApp::openMainWindow);
        connect(m_menuRows, &TrayMenuActions::settingsRequested, this, &QuilloryApp::showSettings);
        connect(m_menuRows, &TrayMenuActions::onboardingRequested, this, &QuilloryApp::showOnboarding);
        connect(m_menuRows, &TrayMenuActions::checkForUpdatesRequested, m_updater.get(), &Updater::checkForUpdates);
        connect(m_menuRows, &TrayMenuActions::quitRequested, m_quit.get(), &QuitRoutine::quit);
    }
    if (m_tray) {
        m_tray->show();
    } else {
        if (principal) Log::line(QStringLiteral("no system tray, showing the main window"));
        openMainWindow();
    }
    return QApplication::exec();
}

void QuilloryApp::openMainWindow() { m_window->open(); }

void QuilloryApp::showSettings() {
    openMainWindow();
    SettingsRoute::shared().open(SettingsPane::General);
}

void QuilloryApp::showOnboarding() {
    if (m_onboarding) {
        m_onboarding->raise();
        m_onboarding->activateWindow();
        return;
    }
    OnboardingWindow::Services services;
    services.dictation = m_dictation.get();
    services.permissions = DesktopPermissions::system(m_capture.get());
    OnboardingSpeech::fill(services);
    services.prepareLibrary = [] {
        const QString root = QuilloryPaths::root();
        try {
            ContextIndexer::scaffold(root);
        } catch (const std::exception&) {
        }
        try {
            ContextIndexer::regenerate(root, QDateTime::currentDateTime(), Owner::name());
        } catch (const std::exception&) {
        }
    };
    // The main window's own dialog: the window manager keeps it above it.
    auto* window = new OnboardingWindow(std::move(services), m_window.get());
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_onboarding = window;
    // "Welcome Tour" leaves the tray menu once the tour is finished.
    connect(window, &QDialog::accepted, this, [this] {
        if (m_menuRows) m_menuRows->rebuild();
    });
    window->show();
}

#include "moc_QuilloryApp.cpp"
