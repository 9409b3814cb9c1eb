#include "EditorHeader.h"

#include "SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

EditorHeader::EditorHeader(const QString& title, const QString& sub, bool autosave, QWidget* parent)
    : QWidget(parent), m_autosave(autosave) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(SettingsStyle::text(title, 13, WindowPalette::ink(), QFont::DemiBold));
    m_sub = SettingsStyle::text(QString(), 11.5, WindowPalette::ink2(), QFont::Normal, true);
    column->addWidget(m_sub);
    setSub(sub);
    row->addLayout(column, 1);
    m_note = SettingsStyle::text(QString(), 11, WindowPalette::ink2(), QFont::Normal, true);
    m_note->setObjectName(QStringLiteral("editorNote"));
    row->addWidget(m_note, 0, Qt::AlignTop);
    if (!m_autosave) {
        m_revert = new QPushButton(QStringLiteral("Revert"), this);
        m_save = new QPushButton(QStringLiteral("Save"), this);
        for (QPushButton* b : {m_revert, m_save}) {
            b->setFont(SettingsStyle::font(11.5));
            row->addWidget(b, 0, Qt::AlignTop);
        }
        connect(m_revert, &QPushButton::clicked, this, &EditorHeader::revertClicked);
        connect(m_save, &QPushButton::clicked, this, &EditorHeader::saveClicked);
    }
    refresh();
}

void EditorHeader::setSub(const QString& sub) {
    m_sub->setText(sub);
    m_sub->setVisible(!sub.isEmpty());
}

void EditorHeader::setDirty(bool dirty) {
    m_dirty = dirty;
    refresh();
}

void EditorHeader::setProblem(const QString& problem) {
    m_problem = problem;
    refresh();
}

void EditorHeader::refresh() {
    if (m_autosave) {
        m_note->setText(m_problem.isEmpty() ? QStringLiteral("Saves automatically") : m_problem);
        // ink2, not the fainter ink3: the note must stay readable on white.
        SettingsStyle::setColour(m_note, m_problem.isEmpty() ? WindowPalette::ink2() : WindowPalette::red().darker(130));
        return;
    }
    m_note->setText(m_problem);
    m_note->setVisible(!m_problem.isEmpty());
    SettingsStyle::setColour(m_note, WindowPalette::red().darker(130));
    m_revert->setVisible(m_dirty);
    m_save->setEnabled(m_dirty);
}

#include "moc_EditorHeader.cpp"
