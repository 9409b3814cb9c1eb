#pragma once

#include "Settings.h"

#include <QWidget>

class QCheckBox;
class QToolButton;

// The collapsed "Advanced" block of the AI & Privacy pane: the two switches
// of the shadow comparisons. It only stores the two flags; the comparisons
// read them.
class AdvancedSection : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedSection(Settings defaults = Settings::standard(), QWidget* parent = nullptr);

    QToolButton* disclosure() const { return m_disclosure; }
    QWidget* body() const { return m_body; }
    QCheckBox* shadowToggle() const { return m_shadow; }
    QCheckBox* codexToggle() const { return m_codex; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reread();

    Settings m_defaults;
    QToolButton* m_disclosure;
    QWidget* m_body;
    QCheckBox* m_shadow;
    QCheckBox* m_codex;
};
