#pragma once

#include "DesktopPermissions.h"
#include "Env.h"
#include "Settings.h"
#include "SpeechSetup.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <functional>
#include <optional>

class DictationControlling;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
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
    // The height it opens at when its step fits, and the least it can be made.
    static constexpr int kSmallest = 420;

    struct Services {
        DictationControlling* dictation = nullptr;
        DesktopPermissions permissions{};
        Settings defaults = Settings::standard();
        Env env = Env::process();
        // What dictation and calls will each use and what each still needs.
        // Blocking (settings, files, PATH), run off the interface thread.
        std::function<SpeechSetup()> checkSpeech;
        // A Whisper model file's size on the model hub; none when the hub
        // cannot say. Blocking, run off the interface thread, and only once
        // the owner asked for a download.
        std::function<std::optional<qint64>(const QString& tag)> modelSize;
        // Downloads a Whisper model's file, reporting the bytes done and the
        // total. Blocking, run off the interface thread; throws with the
        // reason in one sentence.
        std::function<void(const QString& tag, const std::function<void(qint64, qint64)>&)> fetchModel;
        // Loads the dictation's speech model on this computer with one second
        // of silence: its own, or the one a cloud dictation falls back to.
        // Blocking, run off the interface thread; throws with the reason in
        // one sentence.
        std::function<void()> prepareModel;
        // Sends one second of silence to the cloud speech service, as a
        // dictation does. None when it answered; else why it gave no text, in
        // one sentence without its full stop. Blocking, run off the interface
        // thread.
        std::function<std::optional<QString>()> checkCloud;
        // Whether the dictation's speech model is already loaded.
        std::function<bool()> modelLoaded;
        // The library's folders and index, each time the window is shown;
        // failures are its own business.
        std::function<void()> prepareLibrary;
    };

    explicit OnboardingWindow(Services services, QWidget* parent = nullptr);

    int step() const { return m_step; }
    bool micGranted() const { return m_micGranted; }
    bool systemAudioGranted() const { return m_systemAudioGranted; }
    bool axGranted() const { return m_axGranted; }
    bool downloading() const { return m_downloading; }
    bool downloadDone() const { return m_downloadDone; }
    QString downloadError() const { return m_downloadError; }
    // The download's bytes done and total, as the step last showed them.
    std::pair<qint64, qint64> downloadProgress() const { return {m_downloaded, m_downloadTotal}; }
    // What the model step last found; none while the first check runs.
    const std::optional<SpeechSetup>& speechSetup() const { return m_setup; }
    // Why the cloud check gave dictation no text, so that it falls back to
    // a model on this computer; empty when it answered or was not made.
    QString cloudFallback() const { return m_cloudFallback; }
    // Everything dictation and calls need is in place and dictation's model
    // is loaded (or dictation runs in the cloud).
    bool everythingReady() const;

    QPushButton* mainButton() const { return m_main; }
    QPushButton* backButton() const { return m_back; }
    QWidget* stepView() const { return m_view; }
    // What step 3 lists as still missing before the text can land.
    QStringList missing() const;
    // Where the model step's preparation stands, for the step or for one use
    // of speech recognition in it: its button offered; the use's model to
    // download after another one; the use's model next, its file list asked
    // of the hub; downloading (the use's model, or for the step any model);
    // the use has no download under way while another one downloads; every
    // download in and dictation's model starting, or the cloud service
    // checked; failed, with "Try again" in the button's place; or over, with
    // nothing more to offer. Dictation's model downloads first.
    enum class Fetch { Offered, Queued, Asking, Downloading, Waiting, Starting, Failed, Done };
    // What the model step's description is about: which uses send their
    // audio to the cloud service, whether it is chosen without a key (then
    // nothing is sent), and the button the step shows.
    struct Heading {
        bool dictationCloud = false;
        bool callsCloud = false;
        bool keyMissing = false;
        // A model that would run on this computer has no server here.
        bool localMissing = false;
        QString button = QStringLiteral("Download now");
    };
    // The model step's description, naming the cloud service when it is
    // chosen, and its fallback once the check fell back to it.
    static QString modelText(const Heading& heading, Fetch fetch = Fetch::Offered, bool fellBack = false);
    // What a cloud dictation's card says once the check fell back: why, and
    // where the model on this computer stands.
    static QString fallbackText(const QString& why, const std::optional<SpeechSetup::Use>& fallback, Fetch fetch);
    // The one sentence when no speech server can be had for a model of
    // that engine here: for Whisper, no server program is installed.
    static QString serverMissingText(SpeechSetup::Engine engine = SpeechSetup::Engine::Whisper);
    // What a use of speech recognition still needs, or that it is in place,
    // in one sentence; `forCalls` says how the calls' model comes. A model
    // that came during the preparation is in place. `button` is the one the
    // step shows; by default "Download now", or "Try again" once it failed.
    static QString useText(const SpeechSetup::Use& use, bool forCalls, bool loaded, Fetch fetch = Fetch::Offered,
                           const QString& button = {});
    // The size a model tag is published under ("large-v3_947MB": 947 MB);
    // none when the tag names none.
    static std::optional<qint64> tagSize(const QString& tag);
    // What a sound row says after "Allow" found its device still missing.
    static QString soundHint(bool microphone, bool settingsOpened);
    // The line under the progress bar: the size done of the total, and once
    // every download is in (`fetch` Starting), what follows it; empty while
    // nothing is known.
    static QString amountText(qint64 done, qint64 total, Fetch fetch = Fetch::Downloading, bool cloud = false);

    // Starts the model preparation, as "Download now" does: every missing
    // model that can be downloaded, then the dictation's model loaded.
    void prepareModel();
    // Clears a failed preparation and starts it again ("Try again").
    void tryAgain();
    // Dictation switches to the Whisper model, as the Dictation pane writes it.
    void useWhisperForDictation();
    // Reads the speech setup again.
    void checkSpeech();
    // Shows a step (screenshots).
    void showStep(int step);

signals:
    void micChecked();
    void modelSettled();
    void speechChecked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    // Makes the window as tall as its step needs, as far as the screen allows.
    void fitStep();
    QWidget* welcomeView();
    QWidget* permissionsView();
    QWidget* modelsView();
    QWidget* firstDictationView();
    QWidget* permissionRow(int number, const QString& title, bool granted, const QString& why, QWidget* action);
    void checkMicrophone(bool openSettingsWhenMissing);
    void allowAccessibility();
    // The keys work in this session and the key tap has the hot key.
    bool keysGranted() const;
    bool dictationLoaded() const;
    // The button the model step offers now ("Download now", "Load now" or,
    // for the cloud service alone, "Check now"), empty when it offers none.
    QString offeredButton() const;
    // The button the model step shows: the one offered, or "Try again".
    QString shownButton() const;
    QWidget* useRow(const QString& title, const SpeechSetup::Use& use, bool forCalls);
    QWidget* modelState();
    Fetch fetchState() const;
    // Where one use stands in it, and the use as it is now: a model that came
    // during the preparation is in place.
    Fetch fetchState(const SpeechSetup::Use& use) const;
    SpeechSetup::Use useNow(const SpeechSetup::Use& use) const;
    static QString fetchButton(Fetch fetch);
    void showProgress(qint64 done, qint64 total);

    Services m_services;
    QPointer<DictationControlling> m_dictation;
    int m_step = Welcome;
    bool m_micGranted = false;
    bool m_systemAudioGranted = false;
    // What "Allow" found for the sound rows: nothing pressed yet, the sound
    // settings opened, or no program to open them with.
    enum class SoundSettings { NotAsked, Opened, Missing };
    SoundSettings m_soundSettings = SoundSettings::NotAsked;
    bool m_axGranted = false;
    bool m_downloading = false;
    bool m_downloadDone = false;
    QString m_downloadError;
    qint64 m_downloaded = 0;
    qint64 m_downloadTotal = 0;
    // The models the preparation downloads, in order, and which of them is
    // under way: their count once all are in.
    QStringList m_fetchTags;
    qsizetype m_fetchAt = 0;
    // The file list of the model under way came: its bytes are next.
    bool m_fetchListed = false;
    bool m_dictationPrepared = false;
    // The cloud check: answered, or why it fell back.
    bool m_cloudAnswered = false;
    QString m_cloudFallback;
    std::optional<SpeechSetup> m_setup;
    // The latest speech check; an older one that answers later is dropped.
    quint64 m_speechCheck = 0;
    // Sizes the hub gave once a download was asked for.
    QHash<QString, qint64> m_sizes;
    QPointer<QProgressBar> m_bar;
    QPointer<QLabel> m_amount;
    QVBoxLayout* m_column;
    QScrollArea* m_scroll;
    QWidget* m_view = nullptr;
    QPushButton* m_back;
    QPushButton* m_main;
};
