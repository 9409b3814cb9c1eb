#include "PersonPageView.h"

#include "ContextCard.h"
#include "CountText.h"
#include "Frontmatter.h"
#include "Log.h"
#include "NoteEditor.h"
#include "NoteFiles.h"
#include "QuilloryPaths.h"
#include "ReadingPaneText.h"
#include "ReviewActions.h"
#include "VoiceGalleryStore.h"
#include "WindowBox.h"
#include "WindowPalette.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {
QString personPageFile(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
}  // namespace

PersonPageView::PersonPageView(const PageDocument& doc, const QList<StreamNote>& notes, const QString& root,
                               QWidget* parent)
    : QScrollArea(parent), m_doc(doc), m_notes(notes), m_root(root) {
    setObjectName(QStringLiteral("personPage"));
    QVBoxLayout* column = ContextCard::pageColumn(this);

    auto* headerRow = new QWidget;
    headerRow->setObjectName(QStringLiteral("pageHeader"));
    auto* header = new QHBoxLayout(headerRow);
    header->setSpacing(12);
    header->setContentsMargins(0, 0, 0, 14);
    m_avatar = WindowPalette::label(QString(), 14, QFont::Bold, WindowPalette::accent());
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setFixedSize(38, 38);
    WindowPalette::setFill(m_avatar, WindowPalette::accentSoft(), 19);
    header->addWidget(m_avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = WindowPalette::label(QString(), 16, QFont::Bold, WindowPalette::ink());
    m_name->setObjectName(QStringLiteral("pageName"));
    m_count = WindowPalette::label(QString(), 11.5, QFont::Normal, WindowPalette::ink2());
    m_count->setObjectName(QStringLiteral("pageSummary"));
    names->addWidget(m_name);
    names->addWidget(m_count);
    header->addLayout(names);
    header->addStretch(1);
    m_mergeMenu = new QToolButton;
    m_mergeMenu->setObjectName(QStringLiteral("mergeMenu"));
    m_mergeMenu->setText(QStringLiteral("Merge into..."));
    m_mergeMenu->setToolTip(QStringLiteral("Fold this page into another person: this page is deleted"));
    m_mergeMenu->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(m_mergeMenu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        for (const QString& name : mergeCandidates())
            connect(menu->addAction(ReadingPaneText::menuText(name)), &QAction::triggered, this,
                    [this, name] { requestMerge(name); });
    });
    m_mergeMenu->setMenu(menu);
    header->addWidget(m_mergeMenu);
    column->addWidget(headerRow);

    m_aliases = new QWidget;
    m_aliases->setObjectName(QStringLiteral("aliasRow"));
    column->addWidget(m_aliases);
    m_aliasField = new QLineEdit;
    m_aliasField->setPlaceholderText(QStringLiteral("add alias"));
    m_aliasField->setFixedWidth(90);
    m_aliasField->setFont(ContextCard::pageFont(11));
    m_aliasField->setFrame(false);
    connect(m_aliasField, &QLineEdit::returnPressed, this, [this] {
        const QString typed = m_aliasField->text();
        m_aliasField->clear();
        addAlias(typed);
    });

    m_unmatchable = WindowPalette::label(QString(), 11.5, QFont::Normal, WindowPalette::ink2(), true);
    m_unmatchable->setObjectName(QStringLiteral("unmatchablePrints"));
    m_unmatchable->setContentsMargins(0, 0, 0, 12);
    m_unmatchable->hide();
    column->addWidget(m_unmatchable);
    countUnmatchablePrints();

    m_card = new ContextCard(doc, [root] { return root; });
    connect(m_card, &ContextCard::documentChanged, this, [this](const PageDocument& page) {
        m_doc = page;
        refresh();
    });
    column->addWidget(m_card);
    column->addSpacing(16);
    m_rows = ContextCard::listUnder(column, QStringLiteral("CALLS"));
    refresh();
}

void PersonPageView::setNotes(const QList<StreamNote>& notes) { m_notes = notes; }

void PersonPageView::countUnmatchablePrints() {
    auto* watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QString line = ReadingPaneText::unmatchablePrints(watcher->result());
        m_unmatchable->setText(line);
        m_unmatchable->setVisible(!line.isEmpty());
    });
    watcher->setFuture(QtConcurrent::run([name = m_doc.name] {
        const std::optional<VoiceGallery> gallery = VoiceGalleryStore(QuilloryPaths::voiceGalleryURL()).load();
        const VoiceGallery::Person* person = gallery ? gallery->person(name) : nullptr;
        if (!person) return 0;
        return int(std::count_if(person->samples.begin(), person->samples.end(), [](const VoiceGallery::Sample& sample) {
            return sample.setAside;
        }));
    }));
}

bool PersonPageView::editable() const {
    return ContextCard::directlyInside(m_doc.url, m_root, QStringLiteral("People")) &&
           personPageFile(NoteEditor::personPagePath(m_doc.name, m_root)) == personPageFile(m_doc.url);
}

QStringList PersonPageView::mergeCandidates() const {
    QStringList out;
    if (!editable()) return out;
    const QString shown = personPageFile(m_doc.url);
    for (const QString& name : NoteEditor::existingPeople(m_root)) {
        if (name.compare(m_doc.name, Qt::CaseInsensitive) == 0) continue;
        // "Anna " names "Anna.md" too: merging it would delete the page it keeps.
        if (personPageFile(NoteEditor::personPagePath(name, m_root)) == shown) continue;
        out.append(name);
    }
    return out;
}

int PersonPageView::mergeNoteCount() const { return ReadingPaneText::mergeNoteCount(m_notes, m_doc.name); }

std::optional<StreamNote> PersonPageView::noteFor(const EntityPages::Entry& entry) const {
    for (const StreamNote& note : m_notes)
        if (NoteFiles::baseName(note.url) == entry.note) return note;
    return std::nullopt;
}

void PersonPageView::addAlias(const QString& typed) {
    if (Frontmatter::trimBlanks(typed).isEmpty()) return;
    writeAliases([typed](const QStringList& current) { return ReadingPaneText::addingAlias(current, typed); });
}

void PersonPageView::removeAlias(const QString& alias) {
    writeAliases([alias](const QStringList& current) { return ReadingPaneText::removingAlias(current, alias); });
}

void PersonPageView::writeAliases(const std::function<QStringList(const QStringList&)>& change) {
    if (!editable()) {
        Log::line(QStringLiteral("alias edit failed: %1 is not the page of %2").arg(QFileInfo(m_doc.url).fileName(), m_doc.name));
        return;
    }
    // The change applies to the aliases as they are on disk now: another
    // editor of the vault may have added some since the page was shown.
    const auto current = PageDocument::load(m_doc.url);
    try {
        ReviewActions::setAliases(m_doc.name, change(current ? current->aliases : m_doc.aliases), m_root);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("alias edit failed: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    if (const auto fresh = PageDocument::load(m_doc.url)) {
        m_doc = *fresh;
        m_card->setDocument(m_doc);
    }
    refresh();
}

void PersonPageView::requestMerge(const QString& target) {
    if (m_mergeDialog) m_mergeDialog->close();
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(ReadingPaneText::mergeTitle(m_doc.name, target));
    box->setText(ReadingPaneText::mergeTitle(m_doc.name, target));
    box->setInformativeText(ReadingPaneText::mergeMessage(m_doc.name, mergeNoteCount()));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* go = box->addButton(QStringLiteral("Merge"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::finished, this, [this, box, go, target] {
        if (box->clickedButton() == go) merge(target);
    });
    m_mergeDialog = box;
    box->open();
}

void PersonPageView::merge(const QString& target) {
    if (!mergeCandidates().contains(target)) {
        Log::line(QStringLiteral("merge failed: %1 cannot be merged into %2").arg(m_doc.name, target));
        return;
    }
    QStringList changed;
    try {
        changed = ReviewActions::mergePerson(m_doc.name, target, m_root);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("merge failed: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    emit merged(target, changed);
}

void PersonPageView::refresh() {
    m_avatar->setText(m_doc.name.left(1));
    m_name->setText(m_doc.name);
    const QList<EntityPages::Entry> calls = m_doc.calls();
    m_count->setText(CountText::of(calls.size(), QStringLiteral("call"), QStringLiteral("calls")));
    m_mergeMenu->setVisible(!mergeCandidates().isEmpty());

    // The alias row: chips, then the field.
    m_aliasField->setParent(nullptr);
    delete m_aliases->layout();
    for (QWidget* child : m_aliases->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    auto* row = new QHBoxLayout(m_aliases);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(6);
    row->addWidget(WindowPalette::label(QStringLiteral("Also heard as"), 11, QFont::Normal, WindowPalette::ink2()));
    const bool canEdit = editable();
    for (const QString& alias : std::as_const(m_doc.aliases)) {
        auto* chip = new WindowBox(WindowPalette::bgSoft(), 9, m_aliases);
        chip->setObjectName(QStringLiteral("aliasChip"));
        chip->setAccessibleName(alias);
        auto* line = new QHBoxLayout(chip);
        line->setContentsMargins(9, 2, 9, 2);
        line->setSpacing(4);
        line->addWidget(WindowPalette::label(alias, 11, QFont::Normal, WindowPalette::ink2()));
        auto* remove = new QToolButton(chip);
        remove->setText(QStringLiteral("\u2715"));
        remove->setAutoRaise(true);
        remove->setFont(ContextCard::pageFont(8, QFont::Bold));
        remove->setToolTip(QStringLiteral("<qt>%1</qt>").arg((QStringLiteral("Remove the alias ") + alias).toHtmlEscaped()));
        remove->setEnabled(canEdit);
        connect(remove, &QToolButton::clicked, this, [this, alias] { removeAlias(alias); });
        line->addWidget(remove);
        row->addWidget(chip);
    }
    m_aliasField->setParent(m_aliases);
    m_aliasField->setEnabled(canEdit);
    row->addWidget(m_aliasField);
    row->addStretch(1);

    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const EntityPages::Entry& entry : calls) {
        QWidget* rowWidget = ContextCard::clickRow([this, entry] {
            if (const auto note = noteFor(entry)) emit openNote(*note);
        });
        rowWidget->setObjectName(QStringLiteral("callRow"));
        auto* line = new QHBoxLayout(rowWidget);
        line->setContentsMargins(0, 7, 0, 7);
        line->setSpacing(8);
        QLabel* gist = WindowPalette::label(QStringLiteral("\U0001F4DE ") + (entry.gist.isEmpty() ? entry.note : entry.gist),
                                            12.5, QFont::Normal, WindowPalette::ink(), true);
        gist->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(gist, 1);
        if (!entry.source.isEmpty()) {
            QLabel* source = WindowPalette::label(entry.source, 10, QFont::Normal, WindowPalette::ink2());
            WindowPalette::setFill(source, WindowPalette::bgSoft(), 8, QStringLiteral("2px 7px"));
            line->addWidget(source);
        }
        line->addWidget(WindowPalette::label(entry.date, 11, QFont::Normal, WindowPalette::ink2()));
        m_rows->addWidget(rowWidget);
    }
}

#include "moc_PersonPageView.cpp"
