#include "ProjectHomeView.h"

#include "ContextCard.h"
#include "ReadingPaneText.h"
#include "StreamStore.h"
#include "WindowBox.h"
#include "WindowPalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ProjectHomeView::ProjectHomeView(const PageDocument& doc, const QList<StreamNote>& notes, std::function<QString()> root,
                                 QWidget* parent)
    : QScrollArea(parent), m_doc(doc), m_notes(notes) {
    setObjectName(QStringLiteral("projectPage"));
    QVBoxLayout* column = ContextCard::pageColumn(this);
    m_name = WindowPalette::label(doc.name, 18, QFont::Bold, WindowPalette::ink(), true);
    m_name->setObjectName(QStringLiteral("pageName"));
    column->addWidget(m_name);
    m_summary = WindowPalette::label(QString(), 11.5, QFont::Normal, WindowPalette::ink2());
    m_summary->setObjectName(QStringLiteral("pageSummary"));
    m_summary->setContentsMargins(0, 0, 0, 14);
    column->addWidget(m_summary);
    m_card = new ContextCard(doc, std::move(root));
    column->addWidget(m_card);
    column->addSpacing(16);
    connect(m_card, &ContextCard::documentChanged, this, [this](const PageDocument& page) {
        m_doc = page;
        refreshPeople();
    });
    m_people = new QWidget;
    m_people->setObjectName(QStringLiteral("pagePeople"));
    column->addWidget(m_people);
    m_rows = ContextCard::listUnder(column, QStringLiteral("CALLS & NOTES"));
    refreshPeople();
    refreshNotes();
}

QList<StreamNote> ProjectHomeView::linked() const {
    QList<StreamNote> out;
    for (const StreamNote& note : m_notes)
        if (StreamStore::belongs(note, m_doc.name)) out.append(note);
    return out;
}

void ProjectHomeView::setNotes(const QList<StreamNote>& notes) {
    m_notes = notes;
    refreshNotes();
}

void ProjectHomeView::refreshPeople() {
    delete m_people->layout();
    for (QWidget* child : m_people->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
    m_people->setVisible(!m_doc.people.isEmpty());
    if (m_doc.people.isEmpty()) return;
    auto* row = new QHBoxLayout(m_people);
    row->setContentsMargins(0, 0, 0, 16);
    row->setSpacing(8);
    for (const QString& name : m_doc.people) {
        auto* chip = new WindowBox(WindowPalette::bgSoft(), 15, m_people);
        chip->setOnClick([this, name] { emit openPerson(name); });
        chip->setObjectName(QStringLiteral("personChip"));
        chip->setAccessibleName(name);
        auto* line = new QHBoxLayout(chip);
        line->setContentsMargins(5, 4, 12, 4);
        line->setSpacing(7);
        QLabel* initial = WindowPalette::label(name.left(1), 10, QFont::Bold, WindowPalette::accent());
        initial->setAlignment(Qt::AlignCenter);
        initial->setFixedSize(22, 22);
        WindowPalette::setFill(initial, WindowPalette::accentSoft(), 11);
        line->addWidget(initial);
        line->addWidget(WindowPalette::label(name, 12, QFont::Normal, WindowPalette::ink()));
        row->addWidget(chip);
    }
    row->addStretch(1);
}

void ProjectHomeView::refreshNotes() {
    const QList<StreamNote> notes = linked();
    m_summary->setText(ReadingPaneText::projectSummary(notes));
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const StreamNote& note : notes) {
        QWidget* row = ContextCard::clickRow([this, note] { emit openNote(note); });
        row->setObjectName(QStringLiteral("noteRow"));
        row->setAccessibleName(note.title);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 7, 0, 7);
        const QString glyph = note.kind == NoteKind::Call ? QStringLiteral("\U0001F4DE") : QStringLiteral("\U0001F3A4");
        QLabel* title =
            WindowPalette::label(glyph + QLatin1Char(' ') + note.title, 12.5, QFont::Normal, WindowPalette::ink(), true);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(title, 1);
        line->addWidget(WindowPalette::label(ReadingPaneText::monthDay(note.date) + QStringLiteral(" \u00B7 ") + note.durationText,
                                             11, QFont::Normal, WindowPalette::ink2()));
        m_rows->addWidget(row);
    }
}

#include "moc_ProjectHomeView.cpp"
