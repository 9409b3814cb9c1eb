#include "MainWindowState.h"

#include "AtomicFile.h"
#include "Log.h"
#include "NoteEditor.h"
#include "ProposalActions.h"
#include "StreamFiltering.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <exception>

MainWindowState::MainWindowState(NoteActions& actions, SettingsRoute& route, std::function<QString()> root,
                                 QObject* parent)
    : QObject(parent), m_actions(actions), m_route(route), m_root(std::move(root)), m_store(new StreamStore(this)) {
    // A large library shows its newest notes before the rest is read.
    m_store->setFirstRowsFirst(true);
    connect(m_store, &StreamStore::notesChanged, this, &MainWindowState::listChanged);
    // Files that changed may match the search differently now.
    connect(m_store, &StreamStore::notesChanged, this, &MainWindowState::searchTexts);
    connect(m_store, &StreamStore::projectsChanged, this, &MainWindowState::projectsChanged);
    connect(&m_route, &SettingsRoute::requestChanged, this, [this] {
        if (m_route.request()) apply(*m_route.request());
    });
}

QString MainWindowState::filterTitle(Filter filter) {
    return filter == Filter::Calls ? QStringLiteral("Calls") : QStringLiteral("Dictations");
}

QList<StreamNote> MainWindowState::listedBeforeSearch() const {
    return StreamFiltering::apply(m_store->notes(), filterTitle(m_filter), m_selectedProject, {});
}

QList<StreamNote> MainWindowState::filtered() const {
    QList<StreamNote> listed = listedBeforeSearch();
    if (m_search.isEmpty()) return listed;
    QList<StreamNote> found;
    for (const StreamNote& note : listed)
        if (searchKeeps(note)) found.append(note);
    return found;
}

bool MainWindowState::searchKeeps(const StreamNote& note) const {
    return m_search.isEmpty() || note.title.contains(m_search, Qt::CaseInsensitive) || m_textMatches.contains(note.url);
}

std::optional<StreamNote> MainWindowState::firstListed() const {
    const std::optional<QString> key =
        m_selectedProject ? std::optional<QString>(StreamStore::projectKey(*m_selectedProject)) : std::nullopt;
    for (const StreamNote& note : m_store->notes())
        if (StreamFiltering::keeps(note, filterTitle(m_filter), key, {}) && searchKeeps(note)) return note;
    return std::nullopt;
}

void MainWindowState::searchTexts() {
    const quint64 generation = ++*m_searchGeneration;
    if (m_search.isEmpty()) {
        m_textSearch.reset();
        return;
    }
    m_textSearch = generation;
    QStringList files;
    for (const StreamNote& note : m_store->notes())
        if (!note.title.contains(m_search, Qt::CaseInsensitive)) files << note.url;
    QPointer<MainWindowState> self(this);
    QThreadPool::globalInstance()->start([self, files, needle = m_search, generation, current = m_searchGeneration] {
        QSet<QString> matches;
        for (const QString& file : files) {
            if (current->load() != generation) return;  // a newer search took over
            const std::optional<QString> text = AtomicFile::readText(file);
            if (text && text->contains(needle, Qt::CaseInsensitive)) matches.insert(file);
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, matches = std::move(matches), generation] {
            if (!self || self->m_textSearch != generation) return;
            self->m_textSearch.reset();
            self->m_textMatches = matches;
            emit self->listChanged();
        }, Qt::QueuedConnection);
    });
}

std::optional<QString> MainWindowState::pagePath(const QString& root, const QString& folder, const QString& name) {
    const QString safe = NoteEditor::sanitize(name);
    if (safe.isEmpty()) return std::nullopt;
    const QString dir = QDir(root).filePath(folder);
    const QString path = QDir(dir).filePath(safe + QStringLiteral(".md"));
    if (QDir::cleanPath(QFileInfo(path).absolutePath()) != QDir::cleanPath(QFileInfo(dir).absoluteFilePath()))
        return std::nullopt;
    return path;
}

std::optional<PageDocument> MainWindowState::loadPage(const QString& folder, const QString& name) const {
    const std::optional<QString> path = pagePath(root(), folder, name);
    if (!path) return std::nullopt;
    return PageDocument::load(*path);
}

std::optional<StreamNote> MainWindowState::noteWithId(const QString& id) const {
    for (const StreamNote& note : m_store->notes())
        if (note.id == id) return note;
    return std::nullopt;
}

std::optional<StreamNote> MainWindowState::movedNote(const StreamNote& note) const {
    for (const StreamNote& listed : m_store->notes())
        if (listed.sameRecording(note)) return listed;
    return std::nullopt;
}

void MainWindowState::setPane(Pane pane) {
    if (m_pane == pane) return;
    m_pane = std::move(pane);
    // Rescans leave the selection alone while a page shows: back on the
    // note, it shows as last read.
    if (m_pane.kind == PaneKind::Note && m_selection) {
        if (auto listed = noteWithId(m_selection->id)) m_selection = std::move(listed);
        else if (auto moved = movedNote(*m_selection)) m_selection = std::move(moved);
    }
    emit paneChanged();
}

void MainWindowState::setSelectionQuietly(const std::optional<StreamNote>& note) {
    if (m_selection == note) return;
    m_selection = note;
    emit selectionChanged();
}

void MainWindowState::select(const std::optional<StreamNote>& note) {
    if (m_selection == note) return;
    setSelectionQuietly(note);
    setPane(Pane{});
}

void MainWindowState::start(const QStringList& arguments) {
    const bool deepLink = arguments.contains(QStringLiteral("-showProject")) ||
                          arguments.contains(QStringLiteral("-showPerson")) ||
                          SettingsPanes::debugPane(arguments).has_value();
    QPointer<MainWindowState> self(this);
    m_store->reload(root(), [self, deepLink] {
        if (!self || self->m_selection || deepLink || self->m_pane.kind != PaneKind::Note) return;
        self->select(self->firstListed());
    });

    auto operandOf = [&arguments](const QString& flag) -> std::optional<QString> {
        const qsizetype at = arguments.indexOf(flag);
        if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
        return arguments.at(at + 1);
    };
    bool opened = false;
    if (const auto project = operandOf(QStringLiteral("-showProject"))) {
        if (auto page = loadPage(QStringLiteral("Projects"), *project)) {
            m_selectedProject = *project;
            emit listChanged();
            setPane(Pane{PaneKind::Project, std::move(page)});
            opened = true;
        }
    }
    if (!opened) {
        if (const auto person = operandOf(QStringLiteral("-showPerson"))) {
            if (auto page = loadPage(QStringLiteral("People"), *person)) {
                setPane(Pane{PaneKind::Person, std::move(page)});
                opened = true;
            }
        }
    }
    if (!opened) {
        if (const auto pane = SettingsPanes::debugPane(arguments)) showSettings(*pane);
    }
    if (m_route.request()) apply(*m_route.request());
    if (arguments.contains(QStringLiteral("-showOnboarding"))) emit onboardingRequested();
}

void MainWindowState::reloadKeepingSelection() {
    if (m_reloading) {
        m_reloadAgain = true;
        return;
    }
    m_reloading = true;
    QPointer<MainWindowState> self(this);
    m_store->reload(root(), [self] {
        if (!self) return;
        self->keepSelection();
        self->m_reloading = false;
        if (self->m_reloadAgain) {
            self->m_reloadAgain = false;
            self->reloadKeepingSelection();
        }
    });
}

void MainWindowState::keepSelection() {
    if (m_pane.kind != PaneKind::Note) return;
    // The selection as it is now: the owner may have chosen another note
    // while the scan ran.
    if (m_selection) {
        if (auto fresh = noteWithId(m_selection->id)) {
            setSelectionQuietly(fresh);
            return;
        }
        // A run, of this program or another, renamed the open note.
        if (auto moved = movedNote(*m_selection)) {
            setSelectionQuietly(moved);
            return;
        }
    }
    setSelectionQuietly(firstListed());
}

void MainWindowState::setFilter(Filter filter) {
    if (m_filter == filter) return;
    m_filter = filter;
    emit listChanged();
    const QList<StreamNote> listed = filtered();
    if (m_selection)
        for (const StreamNote& note : listed)
            if (note.id == m_selection->id) return;
    select(listed.isEmpty() ? std::nullopt : std::optional<StreamNote>(listed.first()));
}

void MainWindowState::setSearch(const QString& text) {
    if (m_search == text) return;
    m_search = text;
    m_textMatches.clear();
    emit listChanged();
    searchTexts();
}

void MainWindowState::clickProject(const QString& name) {
    if (m_selectedProject == name) {
        m_selectedProject.reset();
        emit listChanged();
        setPane(Pane{});
        return;
    }
    m_selectedProject = name;
    emit listChanged();
    if (auto page = loadPage(QStringLiteral("Projects"), name))
        setPane(Pane{PaneKind::Project, std::move(page)});
    else
        setPane(Pane{});
}

void MainWindowState::openNote(const StreamNote& note) {
    setSelectionQuietly(note);
    setPane(Pane{});
}

void MainWindowState::openPerson(const QString& name) {
    auto page = loadPage(QStringLiteral("People"), name);
    if (!page) return;
    if (m_pane.kind != PaneKind::Person) m_personFrom = m_pane.kind;
    setPane(Pane{PaneKind::Person, std::move(page)});
}

void MainWindowState::back() {
    if (!canGoBack()) return;
    // The project page is read again: it may have changed meanwhile.
    if (m_personFrom == PaneKind::Project && m_selectedProject) {
        if (auto page = loadPage(QStringLiteral("Projects"), *m_selectedProject)) {
            setPane(Pane{PaneKind::Project, std::move(page)});
            return;
        }
    }
    setPane(Pane{});
}

void MainWindowState::noteMutated(const QString& notePath, const QString& finalPath) {
    QPointer<MainWindowState> self(this);
    m_store->reload(root(), [self, notePath, finalPath] {
        // The selection as it is once the scan is in, which the owner may
        // have changed meanwhile.
        if (!self || !self->m_selection) return;
        QString id = self->m_selection->id;
        if (id == notePath && !finalPath.isEmpty()) id = finalPath;
        if (auto fresh = self->noteWithId(id)) self->setSelectionQuietly(fresh);
        else if (auto moved = self->movedNote(*self->m_selection)) self->setSelectionQuietly(moved);
    });
}

void MainWindowState::personMerged(const QString& target, const QStringList& changedNotes) {
    for (const QString& note : changedNotes) m_actions.queueSummaryRerun(note);
    m_store->reload(root(), {});
    if (auto page = loadPage(QStringLiteral("People"), target)) setPane(Pane{PaneKind::Person, std::move(page)});
}

void MainWindowState::requestDelete(const StreamNote& note) {
    m_pendingDelete = note;
    emit pendingDeleteChanged();
}

void MainWindowState::cancelDelete() {
    if (!m_pendingDelete) return;
    m_pendingDelete.reset();
    emit pendingDeleteChanged();
}

void MainWindowState::deletePending() {
    if (!m_pendingDelete) return;
    const StreamNote note = *m_pendingDelete;
    m_pendingDelete.reset();
    emit pendingDeleteChanged();
    // The selection moves to the note below the one trashed, or above it at
    // the end of the list, as the list shows them now.
    std::optional<StreamNote> neighbour;
    const QList<StreamNote> listed = filtered();
    for (qsizetype i = 0; i < listed.size(); ++i) {
        if (listed.at(i).id != note.id) continue;
        if (i + 1 < listed.size()) neighbour = listed.at(i + 1);
        else if (i > 0) neighbour = listed.at(i - 1);
        break;
    }
    try {
        m_actions.trash(note.url, root());
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("delete failed: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    if (m_selection && m_selection->id == note.id) setSelectionQuietly(neighbour);
    reloadKeepingSelection();
}

void MainWindowState::showSettings(SettingsPane pane) {
    const bool changedPane = m_settingsPane != pane;
    m_settingsPane = pane;
    const bool fresh = !m_pane.isSettings();
    if (fresh) m_settingsToken = QUuid::createUuid();
    if (changedPane || fresh) emit settingsChanged();
    setPane(Pane{PaneKind::Settings, std::nullopt});
}

void MainWindowState::apply(const SettingsRoute::Request& request) {
    m_settingsToken = request.token;
    emit settingsChanged();
    showSettings(request.pane);
    QPointer<SettingsRoute> route(&m_route);
    QTimer::singleShot(0, this, [route] {
        if (route) route->clear();
    });
}

void MainWindowState::decide(Decision decision, const StreamNote& note, const QString& id, const QString& name) {
    const QString libraryRoot = root();
    try {
        if (decision == Decision::Confirm) {
            m_actions.confirmProposal(note.url, id, name, libraryRoot);
            m_actions.queueSummaryRerun(note.url);
        } else {
            m_actions.rejectProposal(note.url, id, name, libraryRoot);
        }
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("note edit failed: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    ProposalActions::postDecidedElsewhere(note.url);
    reloadKeepingSelection();
}

#include "moc_MainWindowState.cpp"
