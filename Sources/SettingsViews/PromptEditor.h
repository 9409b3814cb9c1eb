#pragma once

#include "ConfigStore.h"

#include <QWidget>

class EditorHeader;
class QPlainTextEdit;
class QPushButton;

// The cleanup prompt in effect: edit it, save it as the owner's own, revert
// unsaved edits, or go back to the built-in one. A failed save or reset keeps
// the edits and shows why in the header.
class PromptEditor : public QWidget {
    Q_OBJECT
public:
    explicit PromptEditor(ConfigStore store, QWidget* parent = nullptr);

    bool dirty() const;
    bool overridden() const { return m_overridden; }
    EditorHeader* header() const { return m_header; }
    QPlainTextEdit* editor() const { return m_text; }
    QPushButton* resetButton() const { return m_reset; }

    void load();
    void save();
    void reset();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState();
    void failed(const char* what, const std::exception& e);

    ConfigStore m_store;
    QString m_saved;
    bool m_overridden = false;
    bool m_loaded = false;
    EditorHeader* m_header;
    QPlainTextEdit* m_text;
    QPushButton* m_reset;
};
