#pragma once

#include "ConfigStore.h"

#include <QWidget>

class EditorHeader;
class QLabel;
class QVBoxLayout;

// The personas: named context for the cleanup, one of them active. Edits a
// copy and writes it on Save; a failed save keeps the edits dirty and says why.
class PersonasEditor : public QWidget {
    Q_OBJECT
public:
    explicit PersonasEditor(ConfigStore store, QWidget* parent = nullptr);

    const PersonaSet& personaSet() const { return m_set; }
    bool dirty() const { return !(m_set == m_saved); }
    EditorHeader* header() const { return m_header; }

    void load();
    void save();
    void add();
    void select(const QUuid& id);
    void rename(const QUuid& id, const QString& name);
    void describe(const QUuid& id, const QString& context);
    void remove(const QUuid& id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void changed(bool rebuild);
    void rebuildCards();
    QWidget* card(const Persona& persona);

    ConfigStore m_store;
    PersonaSet m_set;
    PersonaSet m_saved;
    bool m_loaded = false;
    EditorHeader* m_header;
    QLabel* m_empty;
    QVBoxLayout* m_cards;
};
