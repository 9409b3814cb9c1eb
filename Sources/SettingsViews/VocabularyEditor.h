#pragma once

#include "ConfigStore.h"

#include <QTimer>
#include <QWidget>

class EditorHeader;
class QLabel;
class QMessageBox;
class QVBoxLayout;

// The mishearings table as cards: each word with the forms dictation hears
// it as. Saves by itself 0.4 s after the last change and at once when it
// goes away; a failed save stays on screen until a write succeeds.
class VocabularyEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kWriteDelay{400};

    explicit VocabularyEditor(ConfigStore store, QWidget* parent = nullptr);
    ~VocabularyEditor() override;

    const QList<MishearingEntry>& entries() const { return m_entries; }
    EditorHeader* header() const { return m_header; }
    QMessageBox* confirmation() const { return m_confirm; }
    bool writePending() const { return m_writer.isActive(); }

    void addWord();
    void addVariant(const QUuid& word);
    void setCorrect(const QUuid& word, const QString& text);
    void setVariant(const QUuid& word, int index, const QString& text);
    // Asks first when the word or variant holds text.
    void askRemoveWord(const QUuid& word);
    void askRemoveVariant(const QUuid& word, int index);
    void removeWord(const QUuid& word);
    void removeVariant(const QUuid& word, int index);
    void write();

signals:
    void written();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void changed(bool rebuild);
    void rebuildCards();
    QWidget* card(const MishearingEntry& entry);
    void confirm(const QString& title, std::function<void()> onDelete);

    ConfigStore m_store;
    QList<MishearingEntry> m_entries;
    QList<MishearingEntry> m_onDisk;
    bool m_loaded = false;
    QTimer m_writer;
    EditorHeader* m_header;
    QLabel* m_hint;
    QVBoxLayout* m_cards;
    QMessageBox* m_confirm = nullptr;
};
