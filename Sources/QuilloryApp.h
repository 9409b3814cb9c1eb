#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class CallProcessing;
class CallReruns;
class PipelineCallRuns;
class CaptureController;
class DesktopNotifications;
class CleanupServerControl;
class LocalModelsInfo;
class DictationControlling;
class MainWindow;
class NoteActions;
class NotesChangedSource;
class OnboardingWindow;
class QuitRoutine;
class SingleInstance;
class StartupSteps;
class Tray;
class TrayMenuActions;
class Updater;
class LibraryRebuild;

// The application value: the long-lived controllers, the ordered start-up,
// the tray in the principal app (or its rows in the main window's menu where
// no tray host shows it), the main window, and the one quit routine.
class QuilloryApp : public QObject {
    Q_OBJECT
public:
    QuilloryApp();
    ~QuilloryApp() override;

    // Starts up; returns the exit status (0 for a second principal launch,
    // which only activates the running one).
    int run();

    void showSettings();
    void openMainWindow();
    // The first-run window; a second request brings the open one forward.
    void showOnboarding();

private:
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<QuitRoutine> m_quit;
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::unique_ptr<CaptureController> m_capture;
    std::unique_ptr<DictationControlling> m_dictation;
    std::unique_ptr<CleanupServerControl> m_cleanupServer;
    std::unique_ptr<LocalModelsInfo> m_localModels;
    std::unique_ptr<NoteActions> m_noteActions;
    std::unique_ptr<CallReruns> m_reruns;
    std::unique_ptr<PipelineCallRuns> m_callRuns;
    std::unique_ptr<NotesChangedSource> m_notesChanged;
    std::unique_ptr<StartupSteps> m_steps;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<Tray> m_tray;
    // The window's menu with the tray menu's rows, when there is no tray.
    std::unique_ptr<TrayMenuActions> m_windowMenuRows;
    // The rows shown: the tray's or the window's.
    TrayMenuActions* m_menuRows = nullptr;
    std::unique_ptr<CallProcessing> m_callProcessing;
    // Gone first: a rebuild still under way stops before anything else goes.
    std::unique_ptr<LibraryRebuild> m_libraryRebuild;
    QPointer<OnboardingWindow> m_onboarding;
};
