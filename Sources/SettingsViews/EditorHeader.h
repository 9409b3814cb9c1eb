#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The title line of an editor inside a pane: either the autosave note or the
// buttons Revert and Save. The editor owns what "dirty" means and does the
// saving; the header reports the clicks.
class EditorHeader : public QWidget {
    Q_OBJECT
public:
    EditorHeader(const QString& title, const QString& sub, bool autosave, QWidget* parent = nullptr);

    // An empty text leaves no subtitle line.
    void setSub(const QString& sub);
    bool dirty() const { return m_dirty; }
    void setDirty(bool dirty);
    // A failure to show in place of the autosave note, or before the buttons;
    // empty clears it.
    void setProblem(const QString& problem);
    QString problem() const { return m_problem; }

    QPushButton* saveButton() const { return m_save; }
    QPushButton* revertButton() const { return m_revert; }
    QLabel* noteLabel() const { return m_note; }

signals:
    void saveClicked();
    void revertClicked();

private:
    void refresh();

    bool m_autosave;
    bool m_dirty = false;
    QString m_problem;
    QLabel* m_sub;
    QLabel* m_note;
    QPushButton* m_revert = nullptr;
    QPushButton* m_save = nullptr;
};
