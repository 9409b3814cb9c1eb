#pragma once

#include "DesktopPermissions.h"
#include "Settings.h"

#include <QPointer>
#include <QWidget>

class DictationControlling;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class SettingRow;
class VocabularyEditor;

// The dictation settings: the hot key, cleanup, the speech model, the
// microphone policy, the names fed to cleanup and the vocabulary. Every
// control acts at once; the rows are read again when the pane is shown, when
// the controller changes and when one of the pane's user defaults changes.
class DictationPane : public QWidget {
    Q_OBJECT
public:
    struct Services {
        DictationControlling* dictation = nullptr;
        DesktopPermissions permissions{};
        Settings defaults = Settings::standard();
        QString libraryRoot{};  // the People pages' library; empty: the owner's
        QString configDir{};    // the vocabulary's folder; empty: the owner's
    };

    struct Option {
        QString label;
        QString value;
    };
    static const QList<Option>& modelOptions();
    static const QList<Option>& micOptions();
    // What the note under the model picker says of a model tag; empty for
    // a tag the picker does not offer.
    static QString modelNote(const QString& tag);
    // "N names" for the People pages under `root`.
    static QString namesText(const QString& root);

    explicit DictationPane(Services services, QWidget* parent = nullptr);
    ~DictationPane() override;

    QComboBox* modelPicker() const { return m_model; }
    QComboBox* micPicker() const { return m_mic; }
    QCheckBox* cleanupSwitch() const { return m_cleanup; }
    QPushButton* enableButton() const { return m_enable; }
    QLabel* hotkeyState() const { return m_hotkeyState; }
    QLabel* namesLabel() const { return m_names; }

    // Reads every row again.
    void redraw();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showModelNote();

    Services m_services;
    QPointer<DictationControlling> m_dictation;
    QLabel* m_hotkeyState;
    QPushButton* m_enable;
    QCheckBox* m_cleanup;
    QComboBox* m_model;
    QLabel* m_modelNote;
    QComboBox* m_mic;
    QLabel* m_names;
    int m_observer = -1;
    bool m_builtUnshown = true;
};
