#pragma once

#include "DesktopPermissions.h"
#include "Env.h"
#include "Settings.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class DictationControlling;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// The first-run window: an introduction, the permissions, making the speech
// model ready, and a first dictation. Nothing in it blocks progress; only the
// last button stores "onboardingDone" and closes the window. Every opening
// builds a new window that starts at the introduction.
class OnboardingWindow : public QDialog {
    Q_OBJECT
public:
    enum Step { Welcome = 0, Permissions = 1, Models = 2, FirstDictation = 3 };

    struct Services {
        DictationControlling* dictation = nullptr;
        DesktopPermissions permissions{};
        Settings defaults = Settings::standard();
        Env env = Env::process();
        // Loads the dictation's speech model, or reaches the cloud service
        // when it is chosen, with one second of silence. Blocking, run off the
        // interface thread; throws with the reason.
        std::function<void()> prepareModel;
        // Whether the dictation's speech model is already loaded.
        std::function<bool()> modelLoaded;
        // The library's folders and index, each time the window is shown;
        // failures are its own business.
        std::function<void()> prepareLibrary;
        // Whether a speech server can be had for the dictation's model: a
        // server program installed or a running server's port set.
        std::function<bool()> speechServerAvailable;
    };

    explicit OnboardingWindow(Services services, QWidget* parent = nullptr);

    int step() const { return m_step; }
    bool micGranted() const { return m_micGranted; }
    bool systemAudioGranted() const { return m_systemAudioGranted; }
    bool axGranted() const { return m_axGranted; }
    bool downloading() const { return m_downloading; }
    bool downloadDone() const { return m_downloadDone; }
    QString downloadError() const { return m_downloadError; }

    QPushButton* mainButton() const { return m_main; }
    QPushButton* backButton() const { return m_back; }
    QWidget* stepView() const { return m_view; }
    // What step 3 lists as still missing before the text can land.
    QStringList missing() const;
    // The model step's description, naming the cloud service when it is chosen.
    static QString modelText(bool cloud);
    // The model step's one sentence when no speech server program is there.
    static QString serverMissingText();

    // Starts the model preparation, as "Download now" does.
    void prepareModel();
    // Shows a step (screenshots).
    void showStep(int step);

signals:
    void micChecked();
    void modelSettled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* welcomeView();
    QWidget* permissionsView();
    QWidget* modelsView();
    QWidget* firstDictationView();
    QWidget* permissionRow(int number, const QString& title, bool granted, const QString& why, QWidget* action);
    void checkMicrophone(bool openSettingsWhenMissing);
    void allowAccessibility();
    // The keys work in this session and the key tap has the hot key.
    bool keysGranted() const;
    bool serverMissing() const;

    Services m_services;
    QPointer<DictationControlling> m_dictation;
    int m_step = Welcome;
    bool m_micGranted = false;
    bool m_systemAudioGranted = false;
    bool m_axGranted = false;
    bool m_downloading = false;
    bool m_downloadDone = false;
    QString m_downloadError;
    QVBoxLayout* m_column;
    QWidget* m_view = nullptr;
    QPushButton* m_back;
    QPushButton* m_main;
};
