#include "PersonasEditor.h"

#include "EditorHeader.h"
#include "Log.h"
#include "SettingsCard.h"
#include "SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>


PersonasEditor::PersonasEditor(ConfigStore store, QWidget* parent) : QWidget(parent), m_store(std::move(store)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_header = new EditorHeader(QStringLiteral("Personas"),
                                QStringLiteral("Context about what you talk about; the active one biases every cleanup"), false);
    column->addWidget(m_header);
    m_empty = SettingsStyle::text(QStringLiteral("No personas yet. Add one to tell the AI what your dictations are usually about."),
                                  11.5, WindowPalette::ink2(), QFont::Normal, true);
    column->addWidget(m_empty);
    m_cards = new QVBoxLayout;
    m_cards->setContentsMargins(0, 0, 0, 0);
    m_cards->setSpacing(10);
    column->addLayout(m_cards);
    auto* add = new QPushButton(QStringLiteral("Add persona"));
    add->setFont(SettingsStyle::font(11.5));
    add->setAutoDefault(false);
    column->addWidget(add, 0, Qt::AlignLeft);
    connect(add, &QPushButton::clicked, this, &PersonasEditor::add);
    connect(m_header, &EditorHeader::saveClicked, this, &PersonasEditor::save);
    connect(m_header, &EditorHeader::revertClicked, this, &PersonasEditor::load);
    rebuildCards();
}

void PersonasEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loaded) return;
    m_loaded = true;
    load();
}

void PersonasEditor::load() {
    m_set = m_store.loadPersonas();
    m_saved = m_set;
    m_header->setProblem(QString());
    changed(true);
}

void PersonasEditor::save() {
    try {
        m_store.savePersonas(m_set);
    } catch (const std::exception& e) {
        // The edits stay, still dirty, so nothing looks saved that is not.
        const QString reason = QString::fromUtf8(e.what());
        Log::line(QStringLiteral("personas save failed: ") + reason);
        m_header->setProblem(QStringLiteral("Not saved: ") + reason);
        return;
    }
    load();
}

void PersonasEditor::add() {
    m_set.personas.append({QUuid::createUuid(), QStringLiteral("New persona"), QString()});
    if (m_set.active.isEmpty()) m_set.active = QStringLiteral("New persona");
    changed(true);
}

void PersonasEditor::select(const QUuid& id) {
    for (const Persona& p : m_set.personas)
        if (p.id == id) {
            m_set.active = p.name;
            changed(true);
            return;
        }
}

void PersonasEditor::rename(const QUuid& id, const QString& name) {
    for (Persona& p : m_set.personas)
        if (p.id == id) {
            if (m_set.active == p.name) m_set.active = name;
            p.name = name;
            changed(false);
            return;
        }
}

void PersonasEditor::describe(const QUuid& id, const QString& context) {
    for (Persona& p : m_set.personas)
        if (p.id == id) {
            p.context = context;
            changed(false);
            return;
        }
}

void PersonasEditor::remove(const QUuid& id) {
    for (qsizetype i = 0; i < m_set.personas.size(); ++i) {
        if (m_set.personas.at(i).id != id) continue;
        const bool wasActive = m_set.active == m_set.personas.at(i).name;
        m_set.personas.removeAt(i);
        if (wasActive) m_set.active = m_set.personas.isEmpty() ? QString() : m_set.personas.first().name;
        changed(true);
        return;
    }
}

void PersonasEditor::changed(bool rebuild) {
    if (rebuild) rebuildCards();
    m_header->setDirty(dirty());
}

void PersonasEditor::rebuildCards() {
    SettingsCard::clear(m_cards);
    m_empty->setVisible(m_set.personas.isEmpty());
    for (const Persona& p : m_set.personas) m_cards->addWidget(card(p));
}

QWidget* PersonasEditor::card(const Persona& persona) {
    const bool active = persona.name == m_set.active;
    auto* box = new SettingsCard(active ? WindowPalette::accentSoft() : WindowPalette::bgSoft());
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    const QUuid id = persona.id;
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QToolButton* use = SettingsCard::iconButton(active ? QStringLiteral("\u25C9") : QStringLiteral("\u25CB"), QStringLiteral("Use this persona"),
                                         active ? WindowPalette::accent() : WindowPalette::ink2(), 12);
    use->setCheckable(true);
    use->setChecked(active);
    connect(use, &QToolButton::clicked, this, [this, id] { select(id); });
    auto* name = new QLineEdit(persona.name);
    name->setPlaceholderText(QStringLiteral("Name"));
    name->setFont(SettingsStyle::font(12.5, QFont::DemiBold));
    name->setAccessibleName(QStringLiteral("Persona name"));
    connect(name, &QLineEdit::textEdited, this, [this, id](const QString& t) { rename(id, t); });
    QToolButton* trash = SettingsCard::iconButton(QStringLiteral("\u2715"), QStringLiteral("Delete this persona"), WindowPalette::ink2(), 11);
    connect(trash, &QToolButton::clicked, this, [this, id] { remove(id); });
    row->addWidget(use);
    row->addWidget(name, 1);
    row->addWidget(trash);
    column->addLayout(row);
    auto* context = new QPlainTextEdit(persona.context);
    context->setFixedHeight(68);
    context->setFont(SettingsStyle::font(12));
    context->setAccessibleName(QStringLiteral("Persona context"));
    QPalette p = context->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, WindowPalette::ink());
    context->setPalette(p);
    context->document()->setDocumentMargin(6);
    connect(context, &QPlainTextEdit::textChanged, this, [this, id, context] { describe(id, context->toPlainText()); });
    column->addWidget(context);
    return box;
}

#include "moc_PersonasEditor.cpp"
