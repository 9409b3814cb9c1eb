#pragma once

#include "NoteActions.h"
#include "PageDocument.h"
#include "SettingsRoute.h"
#include "StreamNote.h"
#include "StreamStore.h"

#include <QObject>
#include <QSet>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The main window's state and rules, without widgets: the library list, the
// kind filter, project, search, selection, what the reading column shows,
// settings routing, deep links, deletes and proposal decisions. The widgets
// show it and forward input; all of it runs on the GUI thread.
class MainWindowState : public QObject {
    Q_OBJECT
public:
    enum class Filter { Calls, Dictations };
    static QString filterTitle(Filter filter);

    enum class PaneKind { Project, Person, Note, Settings };
    struct Pane {
        PaneKind kind = PaneKind::Note;
        std::optional<PageDocument> page;  // for Project and Person
        bool isSettings() const { return kind == PaneKind::Settings; }
        bool operator==(const Pane&) const = default;
    };

    enum class Decision { Confirm, Dismiss };

    // `root` is asked for the library root each time one is needed.
    MainWindowState(NoteActions& actions, SettingsRoute& route, std::function<QString()> root,
                    QObject* parent = nullptr);

    StreamStore& store() { return *m_store; }
    const StreamStore& store() const { return *m_store; }
    QString root() const { return m_root(); }

    Filter filter() const { return m_filter; }
    const std::optional<QString>& selectedProject() const { return m_selectedProject; }
    const std::optional<StreamNote>& selection() const { return m_selection; }
    const QString& search() const { return m_search; }
    const Pane& pane() const { return m_pane; }
    SettingsPane settingsPane() const { return m_settingsPane; }
    const QUuid& settingsToken() const { return m_settingsToken; }
    const std::optional<StreamNote>& pendingDelete() const { return m_pendingDelete; }

    // The notes the list shows: kind, project and search applied. A search
    // matches a title, else the note file's text, in any letter case; the
    // files are read off the GUI thread, and their matches join the list
    // (listChanged) once that read is done.
    QList<StreamNote> filtered() const;
    bool searchingTexts() const { return m_textSearch.has_value(); }

    // Run each time the window is shown: a rescan, then the deep links.
    void start(const QStringList& arguments);
    // A rescan that keeps the selection. Asked again while one runs, it runs
    // once more after that one, however often it was asked: a burst of
    // change signals costs two scans, not one each.
    void reloadKeepingSelection();

    // Owner input.
    void setFilter(Filter filter);
    void setSearch(const QString& text);
    void clickProject(const QString& name);
    // A different note (or none) shows the note view.
    void select(const std::optional<StreamNote>& note);
    void openNote(const StreamNote& note);
    void openPerson(const QString& name);
    // A person page goes back to what it was opened from: the note view or
    // the project page. Nothing else has a way back.
    bool canGoBack() const { return m_pane.kind == PaneKind::Person; }
    void back();
    // After the reading view changed its note on disk; a re-run that renamed
    // the note names where it lies now, and that note is selected.
    void noteMutated(const QString& notePath = {}, const QString& finalPath = {});
    // The person page shown was folded into `target`: the changed notes get
    // their summaries rewritten, the library is rescanned and `target`'s page shows.
    void personMerged(const QString& target, const QStringList& changedNotes);
    void requestDelete(const StreamNote& note);
    void cancelDelete();
    void deletePending();
    void showSettings(SettingsPane pane);
    void apply(const SettingsRoute::Request& request);
    void decide(Decision decision, const StreamNote& note, const QString& id, const QString& name);

    NoteActions& actions() { return m_actions; }

    // The page file of a person or project name: the name made safe, and
    // only a file directly inside the folder. None when the name has
    // nothing usable.
    static std::optional<QString> pagePath(const QString& root, const QString& folder, const QString& name);

signals:
    void listChanged();       // filtered() may differ
    void projectsChanged();
    void selectionChanged();
    void paneChanged();
    void settingsChanged();   // settingsPane or settingsToken
    void pendingDeleteChanged();
    void onboardingRequested();

private:
    void setPane(Pane pane);
    void setSelectionQuietly(const std::optional<StreamNote>& note);
    // After a rescan: the selected note as read again, else where a run
    // moved it, else the first listed.
    void keepSelection();
    std::optional<PageDocument> loadPage(const QString& folder, const QString& name) const;
    std::optional<StreamNote> noteWithId(const QString& id) const;
    // The listed note that `note` became when a run renamed its file: the
    // one of its kind with its recording. None for a note without one.
    std::optional<StreamNote> movedNote(const StreamNote& note) const;
    QList<StreamNote> listedBeforeSearch() const;
    bool searchKeeps(const StreamNote& note) const;
    // The first note of filtered(), without listing them all.
    std::optional<StreamNote> firstListed() const;
    void searchTexts();

    NoteActions& m_actions;
    SettingsRoute& m_route;
    std::function<QString()> m_root;
    StreamStore* m_store;
    bool m_reloading = false;
    bool m_reloadAgain = false;
    Filter m_filter = Filter::Calls;
    std::optional<QString> m_selectedProject;
    std::optional<StreamNote> m_selection;
    QString m_search;
    // Notes whose file text holds m_search, from the last finished read.
    QSet<QString> m_textMatches;
    // The read under way: its number, also seen by the reader so that a
    // newer search stops an older one early.
    std::optional<quint64> m_textSearch;
    std::shared_ptr<std::atomic<quint64>> m_searchGeneration = std::make_shared<std::atomic<quint64>>(0);
    Pane m_pane;
    // What a person page was opened from.
    PaneKind m_personFrom = PaneKind::Note;
    SettingsPane m_settingsPane = SettingsPane::General;
    QUuid m_settingsToken = QUuid::createUuid();
    std::optional<StreamNote> m_pendingDelete;
};
