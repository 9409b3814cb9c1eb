#include "VocabularyEditor.h"

#include "EditorHeader.h"
#include "Log.h"
#include "SettingsCard.h"
#include "SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>


VocabularyEditor::VocabularyEditor(ConfigStore store, QWidget* parent) : QWidget(parent), m_store(std::move(store)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_header = new EditorHeader(QStringLiteral("Custom vocabulary"),
                                QStringLiteral("Words dictation gets wrong, and the spelling you want instead"), true);
    column->addWidget(m_header);
    m_hint = SettingsStyle::text(QStringLiteral("No corrections yet. Add the words dictation keeps mangling."), 11.5,
                                 WindowPalette::ink2(), QFont::Normal, true);
    column->addWidget(m_hint);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(10);
    m_cards->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_cards);
    auto* add = new QPushButton(QStringLiteral("Add word"));
    add->setFont(SettingsStyle::font(11.5));
    add->setAutoDefault(false);
    column->addWidget(add, 0, Qt::AlignLeft);
    connect(add, &QPushButton::clicked, this, &VocabularyEditor::addWord);
    m_writer.setSingleShot(true);
    m_writer.setInterval(kWriteDelay);
    connect(&m_writer, &QTimer::timeout, this, &VocabularyEditor::write);
    rebuildCards();
}

VocabularyEditor::~VocabularyEditor() {
    // Going away with the pane: what is not written yet is written now.
    m_writer.stop();
    if (m_loaded) write();
}

void VocabularyEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loaded) return;
    m_entries = m_store.loadMishearings();
    m_onDisk = m_entries;
    m_loaded = true;
    rebuildCards();
}

void VocabularyEditor::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_writer.stop();
    if (m_loaded) write();
}

void VocabularyEditor::changed(bool rebuild) {
    if (rebuild) rebuildCards();
    if (m_loaded) m_writer.start();
}

void VocabularyEditor::write() {
    m_writer.stop();
    if (m_entries == m_onDisk) return;
    try {
        m_store.saveMishearings(m_entries);
        m_onDisk = m_entries;
        m_header->setProblem(QString());
        emit written();
    } catch (const std::exception& e) {
        const QString reason = QString::fromUtf8(e.what());
        Log::line(QStringLiteral("vocabulary autosave failed: ") + reason);
        m_header->setProblem(QStringLiteral("Not saved: ") + reason);
    }
}

void VocabularyEditor::addWord() {
    m_entries.append({QUuid::createUuid(), QString(), QStringList{QString()}});
    changed(true);
}

void VocabularyEditor::addVariant(const QUuid& word) {
    for (MishearingEntry& e : m_entries)
        if (e.id == word) {
            e.variants.append(QString());
            changed(true);
            return;
        }
}

void VocabularyEditor::setCorrect(const QUuid& word, const QString& text) {
    for (MishearingEntry& e : m_entries)
        if (e.id == word) {
            e.correct = text;
            changed(false);
            return;
        }
}

void VocabularyEditor::setVariant(const QUuid& word, int index, const QString& text) {
    for (MishearingEntry& e : m_entries)
        if (e.id == word) {
            if (index < 0 || index >= e.variants.size()) return;
            e.variants[index] = text;
            changed(false);
            return;
        }
}

void VocabularyEditor::removeWord(const QUuid& word) {
    const auto removed = m_entries.removeIf([&](const MishearingEntry& e) { return e.id == word; });
    if (removed) changed(true);
}

void VocabularyEditor::removeVariant(const QUuid& word, int index) {
    for (MishearingEntry& e : m_entries)
        if (e.id == word) {
            if (index < 0 || index >= e.variants.size()) return;
            e.variants.removeAt(index);
            changed(true);
            return;
        }
}

void VocabularyEditor::askRemoveWord(const QUuid& word) {
    for (const MishearingEntry& e : m_entries)
        if (e.id == word) {
            if (!VocabularyEdit::confirmsWordDeletion(e.correct)) return removeWord(word);
            return confirm(QStringLiteral("Delete \"%1\"?").arg(e.correct), [this, word] { removeWord(word); });
        }
}

void VocabularyEditor::askRemoveVariant(const QUuid& word, int index) {
    for (const MishearingEntry& e : m_entries)
        if (e.id == word) {
            if (index < 0 || index >= e.variants.size()) return;
            const QString text = e.variants.at(index);
            if (!VocabularyEdit::confirmsVariantDeletion(text)) return removeVariant(word, index);
            return confirm(QStringLiteral("Delete the mishearing \"%1\"?").arg(text),
                           [this, word, index] { removeVariant(word, index); });
        }
}

void VocabularyEditor::confirm(const QString& title, std::function<void()> onDelete) {
    if (m_confirm) m_confirm->deleteLater();
    m_confirm = new QMessageBox(this);
    m_confirm->setWindowTitle(title);
    m_confirm->setText(title);
    QPushButton* del = m_confirm->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    m_confirm->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QMessageBox* box = m_confirm;
    connect(box, &QMessageBox::finished, this, [this, box, del, onDelete = std::move(onDelete)] {
        const bool confirmed = box->clickedButton() == del;
        if (m_confirm == box) m_confirm = nullptr;
        box->deleteLater();
        if (confirmed) onDelete();
    });
    m_confirm->open();
}

void VocabularyEditor::rebuildCards() {
    // One layout pass for the whole table, not one per card.
    setUpdatesEnabled(false);
    SettingsCard::clear(m_cards);
    m_hint->setVisible(m_entries.isEmpty());
    auto* table = new QWidget;
    auto* column = new QVBoxLayout(table);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const MishearingEntry& e : m_entries) column->addWidget(card(e));
    m_cards->addWidget(table);
    setUpdatesEnabled(true);
}

QWidget* VocabularyEditor::card(const MishearingEntry& entry) {
    auto* box = new SettingsCard(WindowPalette::bgSoft());
    box->setObjectName(QStringLiteral("vocabularyCard"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    const QUuid id = entry.id;

    auto* wordRow = new QHBoxLayout;
    wordRow->setSpacing(8);
    auto* word = new QLineEdit(entry.correct);
    word->setPlaceholderText(QStringLiteral("Correct spelling"));
    word->setFont(SettingsStyle::font(12.5, QFont::DemiBold));
    word->setAccessibleName(QStringLiteral("Correct spelling"));
    connect(word, &QLineEdit::textEdited, this, [this, id](const QString& t) { setCorrect(id, t); });
    QToolButton* trash = SettingsCard::iconButton(QStringLiteral("\u2715"), QStringLiteral("Delete this word"),
                                                  WindowPalette::ink2(), 13);
    connect(trash, &QToolButton::clicked, this, [this, id] { askRemoveWord(id); });
    wordRow->addWidget(word, 1);
    wordRow->addWidget(trash);
    column->addLayout(wordRow);

    for (int i = 0; i < entry.variants.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* heard = SettingsStyle::text(QStringLiteral("heard as"), 11, WindowPalette::ink2());
        heard->setFixedWidth(58);
        heard->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* variant = new QLineEdit(entry.variants.at(i));
        variant->setPlaceholderText(QStringLiteral("mishearing"));
        variant->setFont(SettingsStyle::font(12));
        variant->setAccessibleName(QStringLiteral("mishearing"));
        connect(variant, &QLineEdit::textEdited, this, [this, id, i](const QString& t) { setVariant(id, i, t); });
        QToolButton* minus = SettingsCard::iconButton(QStringLiteral("\u2212"), QStringLiteral("Delete this mishearing"),
                                                          WindowPalette::ink2(), 13);
        connect(minus, &QToolButton::clicked, this, [this, id, i] { askRemoveVariant(id, i); });
        row->addWidget(heard);
        row->addWidget(variant, 1);
        row->addWidget(minus);
        column->addLayout(row);
    }
    auto* add = new QPushButton(QStringLiteral("Add mishearing"));
    add->setFlat(true);
    add->setFont(SettingsStyle::font(11.5));
    add->setCursor(Qt::PointingHandCursor);
    QPalette addPalette = add->palette();
    addPalette.setColor(QPalette::ButtonText, WindowPalette::accent());
    add->setPalette(addPalette);
    connect(add, &QPushButton::clicked, this, [this, id] { addVariant(id); });
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(66, 0, 0, 0);
    addRow->addWidget(add);
    addRow->addStretch(1);
    column->addLayout(addRow);
    return box;
}

#include "moc_VocabularyEditor.cpp"
