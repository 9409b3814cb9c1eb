#pragma once

#include "CaptureBanners.h"
#include "MainWindowState.h"
#include "ReviewReportView.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <functional>

class BannerArea;
class CaptureControlling;
class NoteListModel;
class NoteRowDelegate;
class NotesChangedBus;
class NotesChangedSource;
class CallReruns;
class ReadingPane;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// The library window: filter chips, banners, projects and the day-grouped
// note list on the left, the reading column on the right, search in the
// toolbar. Its rules live in MainWindowState; this class shows them and
// forwards input.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        NoteActions* actions = nullptr;            // required
        CallReruns* reruns = nullptr;              // none: the re-run actions do nothing
        CaptureControlling* capture = nullptr;     // none: no capture banners
        NotesChangedSource* notesChanged = nullptr;
        QDBusConnection bus = QDBusConnection(QString());  // NotesDidChange of other processes
        SettingsRoute* route = nullptr;            // default: SettingsRoute::shared()
        std::function<QString()> root;             // default: QuilloryPaths::root()
        std::function<QDateTime()> now;            // default: the system clock
        QString owner;                             // default: Owner::name()
        ReviewReportView::Compute reviewReport;    // none: no "Review report..."
        std::function<QStringList()> arguments;    // default: the process arguments
        // The settings view for a pane; none: an empty reading column.
        std::function<QWidget*(SettingsPane, QWidget*)> settingsView;
    };

    explicit MainWindow(Services services, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindowState& state() { return *m_state; }
    // Shows the window and, when it was not open, runs its start-up (rescan
    // and deep links); brings it to the front either way.
    void open();

    QListView* noteList() const { return m_list; }
    NoteListModel* noteModel() const { return m_model; }
    BannerArea* banners() const { return m_banners; }
    QStackedWidget* reading() const { return m_reading; }
    ReadingPane* noteView() const { return m_noteView; }
    // The project or person page shown, if any.
    QWidget* pageView() const { return m_pageView; }
    QLineEdit* searchField() const { return m_search; }
    // The menu bar's application menu: "Settings..." and "Quit Quillory",
    // unless the shell gives it the tray menu's rows.
    QMenu* appMenu() const { return m_appMenu; }
    QMessageBox* deleteDialog() const { return m_deleteDialog; }
    ReviewReportView* reviewReport() const { return m_reportView; }
    void showReviewReport();
    void setPullProgress(const std::optional<ModelPullProgress>& progress,
                         PullSource source = PullSource::LanguageModel);

signals:
    void settingsRequested();
    void quitRequested();
    void onboardingRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildSidebar();
    void refreshChips();
    void refreshProjects();
    void refreshList();
    void syncSelection();
    void refreshReading();
    void refreshPlaceholder();
    QWidget* buildPageView(const MainWindowState::Pane& pane);
    void refreshPageNotes();
    void showContextMenu(const QPoint& pos);
    void showProposalMenu(const QModelIndex& index, int group, const QPoint& globalPos);
    void fillProposalItems(class QMenu* menu, const StreamNote& note, const NoteActions::ProposalGroup& group);
    void askDelete();

    Services m_services;
    MainWindowState* m_state;
    NotesChangedBus* m_bus = nullptr;
    QLineEdit* m_search;
    QMenu* m_appMenu;
    QList<QPushButton*> m_chips;
    BannerArea* m_banners;
    QScrollArea* m_projectsScroll;
    QWidget* m_projectsBox;
    QVBoxLayout* m_projectsLayout;
    QListView* m_list;
    NoteListModel* m_model;
    NoteRowDelegate* m_delegate;
    QPushButton* m_settingsEntry;
    QStackedWidget* m_reading;
    QLabel* m_placeholder;
    ReadingPane* m_noteView;
    QWidget* m_pageView = nullptr;
    QWidget* m_settingsView = nullptr;
    QUuid m_settingsViewToken;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<ReviewReportView> m_reportView;
    bool m_syncing = false;
};
