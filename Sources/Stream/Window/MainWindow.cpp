#include "MainWindow.h"

#include "BannerArea.h"
#include "Clock.h"
#include "NoteListModel.h"
#include "NoteRowDelegate.h"
#include "NotesChangedBus.h"
#include "NotesChangedSource.h"
#include "Owner.h"
#include "ReadingPane.h"
#include "PersonPageView.h"
#include "ProjectHomeView.h"
#include "QuilloryPaths.h"
#include "Settings.h"
#include "WindowPalette.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
QFont windowFont(qreal pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

// A row that takes clicks over its whole area.
class MainWindowClickRow : public QWidget {
public:
    MainWindowClickRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// The projects' section of the sidebar: as tall as its rows wish, and, when
// the window is short, as short as its heading and one row, the rest
// scrolling. A scroll area's own wish follows whatever size it was last
// given, so the section says its own.
class MainWindowProjectsArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    void setHeights(int whole, int least) {
        m_whole = whole;
        m_least = std::min(whole, least);
        setMaximumHeight(whole);
        updateGeometry();
    }
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), m_whole}; }
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), m_least}; }

private:
    int m_whole = 0;
    int m_least = 0;
};

QLabel* sideLabel(const QString& title) {
    auto* label = new QLabel(title.toUpper());
    QFont font = windowFont(10.5, QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    label->setContentsMargins(16, 10, 16, 4);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, WindowPalette::ink2());
    label->setPalette(p);
    return label;
}
}  // namespace

MainWindow::MainWindow(Services services, QWidget* parent) : QMainWindow(parent), m_services(std::move(services)) {
    if (!m_services.route) m_services.route = &SettingsRoute::shared();
    if (!m_services.root) m_services.root = [] { return QuilloryPaths::root(); };
    if (!m_services.now) m_services.now = [] { return Clock::system().now(); };
    if (m_services.owner.isEmpty()) m_services.owner = Owner::name();
    if (!m_services.arguments) m_services.arguments = [] { return QCoreApplication::arguments(); };
    m_state = new MainWindowState(*m_services.actions, *m_services.route, m_services.root, this);

    setWindowTitle(QStringLiteral("Quillory"));
    setMinimumSize(780, 470);
    resize(880, 540);
    setPalette(WindowPalette::lightPalette(palette()));

    auto* toolbar = addToolBar(QStringLiteral("Search"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    m_search = new QLineEdit(toolbar);
    m_search->setPlaceholderText(QStringLiteral("Search everything you said"));
    // The clear button shows over text alone: its icon is loaded at the first
    // text typed, not while the window is first built.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!text.isEmpty()) m_search->setClearButtonEnabled(true);
    });
    m_search->setFixedWidth(260);
    toolbar->addWidget(m_search);
    connect(m_search, &QLineEdit::textChanged, m_state, &MainWindowState::setSearch);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    auto* clearSearch = new QShortcut(QKeySequence(Qt::Key_Escape), m_search, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clearSearch, &QShortcut::activated, this, [this] {
        m_search->clear();
        m_list->setFocus(Qt::ShortcutFocusReason);
    });

    m_appMenu = menuBar()->addMenu(QStringLiteral("&Quillory"));
    QAction* settings = m_appMenu->addAction(QStringLiteral("Settings..."));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    m_appMenu->addSeparator();
    QAction* quit = m_appMenu->addAction(QStringLiteral("Quit Quillory"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    QWidget* sidebar = buildSidebar();
    split->addWidget(sidebar);
    m_reading = new QStackedWidget(split);
    m_reading->setMinimumWidth(420);
    m_placeholder = new QLabel(m_reading);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setFont(windowFont(13));
    QPalette p = m_placeholder->palette();
    p.setColor(QPalette::WindowText, WindowPalette::ink2());
    m_placeholder->setPalette(p);
    m_reading->addWidget(m_placeholder);
    ReadingPane::Services paneServices;
    paneServices.reruns = m_services.reruns;
    paneServices.root = m_services.root;
    paneServices.owner = m_services.owner;
    paneServices.now = m_services.now;
    m_noteView = new ReadingPane(paneServices, m_reading);
    m_reading->addWidget(m_noteView);
    connect(m_noteView, &ReadingPane::reviewReportRequested, this, &MainWindow::showReviewReport);
    connect(m_noteView, &ReadingPane::deleteRequested, this, [this] {
        if (m_noteView->note()) m_state->requestDelete(*m_noteView->note());
    });
    connect(m_noteView, &ReadingPane::openPersonRequested, m_state, &MainWindowState::openPerson);
    connect(m_noteView, &ReadingPane::mutated, m_state, &MainWindowState::noteMutated);
    // Every change to the library's files ends in a rescan: the open note is
    // read again then, also when its listing stayed the same.
    connect(&m_state->store(), &StreamStore::notesChanged, m_noteView, &ReadingPane::rereadIfChanged);
    split->addWidget(m_reading);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({268, 612});
    split->setAutoFillBackground(true);
    setCentralWidget(split);
    // A person page has a way back: Alt+Left anywhere in the window, Esc in
    // the list and the reading column (the search field keeps its own Esc),
    // except while typing on the page, where it would drop what was typed.
    auto* back = new QShortcut(QKeySequence::Back, this);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), split, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, m_state, &MainWindowState::back);
    connect(escape, &QShortcut::activated, this, [this] {
        const QWidget* focus = QApplication::focusWidget();
        const bool typing = m_pageView && m_pageView->isAncestorOf(focus) &&
                            (qobject_cast<const QLineEdit*>(focus) || focus->inherits("QPlainTextEdit"));
        if (!typing) m_state->back();
    });
    const auto enableBack = [this, back, escape] {
        back->setEnabled(m_state->canGoBack());
        escape->setEnabled(m_state->canGoBack());
    };
    connect(m_state, &MainWindowState::paneChanged, this, enableBack);
    enableBack();

    connect(m_state, &MainWindowState::listChanged, this, &MainWindow::refreshList);
    connect(m_state, &MainWindowState::projectsChanged, this, &MainWindow::refreshProjects);
    connect(m_state, &MainWindowState::listChanged, this, &MainWindow::refreshProjects);
    connect(m_state, &MainWindowState::listChanged, this, &MainWindow::refreshPageNotes);
    connect(m_state, &MainWindowState::listChanged, this, &MainWindow::refreshPlaceholder);
    connect(m_state, &MainWindowState::selectionChanged, this, &MainWindow::syncSelection);
    connect(m_state, &MainWindowState::selectionChanged, this, &MainWindow::refreshReading);
    connect(m_state, &MainWindowState::paneChanged, this, &MainWindow::refreshReading);
    connect(m_state, &MainWindowState::settingsChanged, this, &MainWindow::refreshReading);
    connect(m_state, &MainWindowState::pendingDeleteChanged, this, &MainWindow::askDelete);
    connect(m_state, &MainWindowState::onboardingRequested, this, &MainWindow::onboardingRequested);

    if (m_services.notesChanged)
        connect(m_services.notesChanged, &NotesChangedSource::notesChanged, m_state, &MainWindowState::reloadKeepingSelection);
    if (m_services.bus.isConnected()) {
        m_bus = new NotesChangedBus(m_services.bus, this);
        connect(m_bus, &NotesChangedBus::notesChanged, m_state, &MainWindowState::reloadKeepingSelection);
    }
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        // A scan already under way (the window just opened) sees the same files.
        if (s == Qt::ApplicationActive && isVisible() && !m_state->store().scanning()) m_state->reloadKeepingSelection();
    });
    refreshChips();
    refreshProjects();
    refreshReading();
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::buildSidebar() {
    auto* side = new QWidget;
    side->setMinimumWidth(250);
    side->setMaximumWidth(320);
    side->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(14, 12, 14, 10);
    chips->setSpacing(4);
    for (MainWindowState::Filter filter : {MainWindowState::Filter::Calls, MainWindowState::Filter::Dictations}) {
        auto* chip = new QPushButton(MainWindowState::filterTitle(filter), side);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFlat(true);
        connect(chip, &QPushButton::clicked, this, [this, filter] {
            m_state->setFilter(filter);
            refreshChips();
        });
        m_chips.append(chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    m_banners = new BannerArea(m_services.capture, m_services.now, side);
    column->addWidget(m_banners);

    // In a short window the projects give way: their section scrolls rather
    // than squeezing its rows and the download rows above it.
    m_projectsScroll = new MainWindowProjectsArea(side);
    m_projectsScroll->setFrameShape(QFrame::NoFrame);
    m_projectsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_projectsScroll->setWidgetResizable(true);
    m_projectsScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_projectsScroll->viewport()->setAutoFillBackground(false);
    m_projectsBox = new QWidget;
    m_projectsLayout = new QVBoxLayout(m_projectsBox);
    m_projectsLayout->setContentsMargins(0, 0, 0, 0);
    m_projectsLayout->setSpacing(0);
    m_projectsScroll->setWidget(m_projectsBox);
    column->addWidget(m_projectsScroll);

    column->addWidget(sideLabel(QStringLiteral("Recent")));

    m_model = new NoteListModel(this);
    m_delegate = new NoteRowDelegate(
        m_services.owner,
        [actions = m_services.actions](const QStringList& proposals) { return actions->proposalGroups(proposals); },
        this);
    m_list = new QListView(side);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The notes take the room the rows above them leave, and give it up
    // first, down to a few rows; only then do the projects scroll.
    m_list->setSizePolicy(m_list->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    m_list->setMinimumHeight(96);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setMouseTracking(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    m_list->setAccessibleName(QStringLiteral("Notes"));
    m_list->installEventFilter(this);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing) return;
        const QModelIndexList rows = m_list->selectionModel()->selectedRows();
        if (rows.isEmpty()) return;
        const NoteListModel::Entry& e = m_model->entry(rows.first().row());
        if (!e.header) m_state->select(e.note());
    });
    // A click on the note already selected brings its view back from a page,
    // and reads the note again.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const NoteListModel::Entry& e = m_model->entry(index.row());
        if (e.header) return;
        m_state->openNote(e.note());
        if (m_noteView->note() && m_noteView->note()->id == e.note().id) m_noteView->rereadIfChanged();
    });
    connect(m_list, &QListView::customContextMenuRequested, this, &MainWindow::showContextMenu);
    connect(m_delegate, &NoteRowDelegate::proposalChipClicked, this, &MainWindow::showProposalMenu);
    connect(m_delegate, &NoteRowDelegate::sourceIconFound, m_list->viewport(), qOverload<>(&QWidget::update));
    column->addWidget(m_list, 1);

    m_settingsEntry = new QPushButton(QStringLiteral("\u2699  Settings"), side);
    m_settingsEntry->setFlat(true);
    m_settingsEntry->setCursor(Qt::PointingHandCursor);
    m_settingsEntry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 9px 16px; border: none;"
                                                  " border-top: 1px solid rgba(110,110,115,38); }"));
    connect(m_settingsEntry, &QPushButton::clicked, this, [this] { m_state->showSettings(SettingsPane::General); });
    column->addWidget(m_settingsEntry);
    return side;
}

void MainWindow::refreshChips() {
    for (int i = 0; i < m_chips.size(); ++i) {
        const bool on = int(m_state->filter()) == i;
        m_chips.at(i)->setFont(windowFont(11, on ? QFont::DemiBold : QFont::Normal));
        m_chips.at(i)->setStyleSheet(
            on ? QStringLiteral("QPushButton { background: rgb(29,29,31); color: white; border-radius: 10px;"
                                " padding: 3px 10px; border: none; }")
               : QStringLiteral("QPushButton { background: transparent; color: rgb(110,110,115); border-radius: 10px;"
                                " padding: 3px 10px; border: none; }"));
    }
}

void MainWindow::refreshProjects() {
    while (QLayoutItem* item = m_projectsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<ProjectCount>& projects = m_state->store().projects();
    m_projectsScroll->setVisible(!projects.isEmpty());
    if (projects.isEmpty()) return;
    QLabel* heading = sideLabel(QStringLiteral("Projects"));
    m_projectsLayout->addWidget(heading);
    // The heights the section needs, from its labels: rows just added are
    // not shown yet, so their layouts count them as nothing.
    int whole = heading->sizeHint().height();
    int firstRow = 0;
    for (const ProjectCount& project : projects) {
        const bool on = m_state->selectedProject() == project.name;
        const QString projectName = project.name;
        auto* row = new MainWindowClickRow([this, projectName] { m_state->clickProject(projectName); }, m_projectsBox);
        row->setAccessibleName(project.name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(16, 5, 16, 5);
        QLabel* name = WindowPalette::label(project.name, 12.5, on ? QFont::DemiBold : QFont::Normal,
                                            on ? WindowPalette::accent() : WindowPalette::ink());
        line->addWidget(name);
        line->addStretch(1);
        int rowHeight = name->sizeHint().height();
        // A large library's pages are listed before their notes are counted.
        if (m_state->store().published()) {
            QLabel* count = WindowPalette::label(QString::number(project.count), 11, QFont::Normal, WindowPalette::ink2());
            line->addWidget(count);
            rowHeight = std::max(rowHeight, count->sizeHint().height());
        }
        m_projectsLayout->addWidget(row);
        rowHeight += line->contentsMargins().top() + line->contentsMargins().bottom();
        if (!firstRow) firstRow = rowHeight;
        whole += rowHeight;
    }
    static_cast<MainWindowProjectsArea*>(m_projectsScroll)->setHeights(whole, heading->sizeHint().height() + firstRow);
}

void MainWindow::refreshList() {
    // The row at the top stays where it was, even when notes arrive above it.
    const QModelIndex top = m_list->indexAt(QPoint(1, 1));
    const QString anchor = top.isValid() ? m_model->entry(top.row()).key : QString();
    const int anchorTop = top.isValid() ? m_list->visualRect(top).top() : 0;
    m_syncing = true;
    m_model->setNotes(m_state->filtered());
    m_syncing = false;
    syncSelection();
    if (anchor.isEmpty()) return;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->entry(row).key != anchor) continue;
        m_list->doItemsLayout();
        QScrollBar* bar = m_list->verticalScrollBar();
        bar->setValue(bar->value() + m_list->visualRect(m_model->index(row)).top() - anchorTop);
        return;
    }
}

void MainWindow::syncSelection() {
    m_syncing = true;
    const auto& selection = m_state->selection();
    const int row = selection ? m_model->rowOf(selection->id) : -1;
    if (row < 0) {
        m_list->selectionModel()->clearSelection();
    } else {
        const QModelIndex index = m_model->index(row);
        if (!m_list->selectionModel()->isSelected(index)) {
            m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        }
    }
    m_syncing = false;
}

void MainWindow::refreshPlaceholder() {
    // A large library takes a moment to list: it is not called empty before
    // the first scan has seen it.
    m_placeholder->setText(m_state->store().published()
                               ? QStringLiteral("Nothing here yet. Make a call or dictate something.")
                               : QString());
}

void MainWindow::refreshReading() {
    const MainWindowState::Pane& pane = m_state->pane();
    if (pane.kind != MainWindowState::PaneKind::Settings && m_settingsView) {
        m_reading->removeWidget(m_settingsView);
        m_settingsView->deleteLater();
        m_settingsView = nullptr;
    }
    const bool pageShown = pane.kind == MainWindowState::PaneKind::Project || pane.kind == MainWindowState::PaneKind::Person;
    if (m_pageView && (!pageShown || m_pageView->property("pageUrl").toString() != pane.page->url ||
                       m_pageView->property("pageKind").toInt() != int(pane.kind))) {
        m_reading->removeWidget(m_pageView);
        m_pageView->deleteLater();
        m_pageView = nullptr;
    }
    m_settingsEntry->setFont(windowFont(12.5, pane.isSettings() ? QFont::DemiBold : QFont::Normal));
    QPalette sp = m_settingsEntry->palette();
    sp.setColor(QPalette::ButtonText, pane.isSettings() ? WindowPalette::accent() : WindowPalette::ink());
    m_settingsEntry->setPalette(sp);
    switch (pane.kind) {
    case MainWindowState::PaneKind::Settings:
        if (!m_settingsView || m_settingsViewToken != m_state->settingsToken()) {
            if (m_settingsView) {
                m_reading->removeWidget(m_settingsView);
                m_settingsView->deleteLater();
            }
            m_settingsView = m_services.settingsView ? m_services.settingsView(m_state->settingsPane(), m_reading)
                                                     : new QWidget(m_reading);
            m_settingsViewToken = m_state->settingsToken();
            m_reading->addWidget(m_settingsView);
        }
        m_reading->setCurrentWidget(m_settingsView);
        return;
    case MainWindowState::PaneKind::Project:
    case MainWindowState::PaneKind::Person:
        if (!m_pageView) {
            m_pageView = buildPageView(pane);
            m_reading->addWidget(m_pageView);
        }
        m_reading->setCurrentWidget(m_pageView);
        return;
    case MainWindowState::PaneKind::Note:
        if (m_state->selection()) {
            m_noteView->setNote(*m_state->selection());
            m_reading->setCurrentWidget(m_noteView);
        } else {
            refreshPlaceholder();
            m_reading->setCurrentWidget(m_placeholder);
        }
        return;
    }
}

QWidget* MainWindow::buildPageView(const MainWindowState::Pane& pane) {
    QWidget* view = nullptr;
    if (pane.kind == MainWindowState::PaneKind::Project) {
        auto* project = new ProjectHomeView(*pane.page, m_state->store().notes(), m_services.root, m_reading);
        connect(project, &ProjectHomeView::openNote, m_state, &MainWindowState::openNote);
        connect(project, &ProjectHomeView::openPerson, m_state, &MainWindowState::openPerson);
        view = project;
    } else {
        auto* person = new PersonPageView(*pane.page, m_state->store().notes(), m_state->root(), m_reading);
        connect(person, &PersonPageView::openNote, m_state, &MainWindowState::openNote);
        connect(person, &PersonPageView::merged, m_state, &MainWindowState::personMerged);
        view = person;
    }
    view->setProperty("pageUrl", pane.page->url);
    view->setProperty("pageKind", int(pane.kind));
    return view;
}

void MainWindow::refreshPageNotes() {
    if (auto* project = qobject_cast<ProjectHomeView*>(m_pageView)) project->setNotes(m_state->store().notes());
    if (auto* person = qobject_cast<PersonPageView*>(m_pageView)) person->setNotes(m_state->store().notes());
}

void MainWindow::fillProposalItems(QMenu* menu, const StreamNote& note, const NoteActions::ProposalGroup& group) {
    const bool other = group.id == QLatin1String("Other");
    QAction* title = menu->addAction(other ? QStringLiteral("Other (no voice of their own in the transcript)") : group.id);
    title->setEnabled(false);
    for (const QString& name : group.names) {
        const QString confirm = other ? QStringLiteral("Confirm %1 as a participant").arg(name)
                                      : QStringLiteral("Confirm %1 as %2").arg(name, group.id);
        connect(menu->addAction(confirm), &QAction::triggered, this, [this, note, id = group.id, name] {
            m_state->decide(MainWindowState::Decision::Confirm, note, id, name);
        });
        connect(menu->addAction(QStringLiteral("Dismiss %1").arg(name)), &QAction::triggered, this,
                [this, note, id = group.id, name] { m_state->decide(MainWindowState::Decision::Dismiss, note, id, name); });
    }
}

void MainWindow::showContextMenu(const QPoint& pos) {
    const QModelIndex index = m_list->indexAt(pos);
    if (!index.isValid() || m_model->entry(index.row()).header) return;
    const StreamNote note = m_model->entry(index.row()).note();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const NoteActions::ProposalGroup& group : m_services.actions->proposalGroups(note.proposals)) {
        fillProposalItems(menu, note, group);
        menu->addSeparator();
    }
    connect(menu->addAction(QStringLiteral("Delete...")), &QAction::triggered, this,
            [this, note] { m_state->requestDelete(note); });
    menu->popup(m_list->viewport()->mapToGlobal(pos));
}

void MainWindow::showProposalMenu(const QModelIndex& index, int group, const QPoint& globalPos) {
    const StreamNote note = m_model->entry(index.row()).note();
    const QList<NoteActions::ProposalGroup> groups = m_services.actions->proposalGroups(note.proposals);
    if (group >= groups.size()) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillProposalItems(menu, note, groups.at(group));
    menu->popup(globalPos);
}

void MainWindow::askDelete() {
    const auto& pending = m_state->pendingDelete();
    if (!pending) {
        if (m_deleteDialog) m_deleteDialog->close();
        return;
    }
    if (m_deleteDialog) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Delete \"%1\"?").arg(pending->title));
    box->setText(QStringLiteral("Delete \"%1\"?").arg(pending->title));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("The note and its audio move to the Trash."));
    QPushButton* move = box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
    // Return never destroys: it answers Cancel.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    connect(box, &QMessageBox::finished, this, [this, box, move] {
        if (box->clickedButton() == move)
            m_state->deletePending();
        else
            m_state->cancelDelete();
    });
    m_deleteDialog = box;
    box->open();
}

void MainWindow::showReviewReport() {
    if (!m_services.reviewReport) return;
    auto* sheet = new ReviewReportView(m_services.reviewReport, m_state->root(), m_services.owner, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_reportView = sheet;
    sheet->open();
}

void MainWindow::setPullProgress(const std::optional<ModelPullProgress>& progress, PullSource source) {
    m_banners->setPullProgress(progress, source);
    // A call whose transcription waits for the speech model says so.
    if (source == PullSource::SpeechModel) {
        const bool underWay = progress && progress->phase != ModelPullProgress::Phase::Done &&
                              progress->phase != ModelPullProgress::Phase::Failed;
        m_noteView->setSpeechModelDownload(underWay ? std::optional<QString>(progress->model) : std::nullopt);
    }
}

void MainWindow::open() {
    const bool wasOpen = isVisible();
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    if (!wasOpen) {
        // The list takes the keyboard: a focused search field would blink
        // its caret all day in an untouched window.
        m_list->setFocus();
        m_state->start(m_services.arguments());
    }
}

// The arrow keys step from note to note: a day header is passed over, and at
// the ends of the list the selection stays.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list || event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) || key->modifiers() & ~Qt::KeypadModifier)
        return QMainWindow::eventFilter(watched, event);
    const int step = key->key() == Qt::Key_Down ? 1 : -1;
    const QModelIndex current = m_list->currentIndex();
    int row = current.isValid() ? current.row() + step : (step > 0 ? 0 : m_model->rowCount() - 1);
    while (row >= 0 && row < m_model->rowCount() && m_model->entry(row).header) row += step;
    if (row >= 0 && row < m_model->rowCount()) {
        const QModelIndex next = m_model->index(row);
        m_list->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
        // A note's own day header comes into view with it.
        if (row > 0 && m_model->entry(row - 1).header) m_list->scrollTo(m_model->index(row - 1));
        m_list->scrollTo(next);
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the window hides it; only the quit routine ends the app.
    event->accept();
}

#include "moc_MainWindow.cpp"
