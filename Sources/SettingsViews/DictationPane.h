#pragma once

#include "DesktopPermissions.h"
#include "Settings.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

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
        // Whether a speech server can be had here for a model tag; none: as
        // SpeechSetup finds it over `defaults`. Blocking (settings, files,
        // PATH), run off the interface thread.
        std::function<bool(const QString& tag)> serverHere{};
    };

    struct Option {
        QString label;
        QString value;
    };
    static const QList<Option>& modelOptions();
    static const QList<Option>& micOptions();
    // What the note under the model picker says of a model tag; empty for
    // a tag the picker does not offer. With `serverHere` false it says too
    // that the model cannot run on this computer, and why.
    static QString modelNote(const QString& tag, std::optional<bool> serverHere = std::nullopt);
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
    // Asks off the interface thread whether the tag's model has a server
    // here, and shows the note again with the answer.
    void checkServer(const QString& tag);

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
    // The tag last asked about, and the last answer with its tag: shown
    // until a newer one comes, which drops an older one.
    QString m_askedTag;
    QString m_answeredTag;
    bool m_serverHere = true;
    quint64 m_serverChecks = 0;
};
