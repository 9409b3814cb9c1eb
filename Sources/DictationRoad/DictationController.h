#pragma once

#include "AudioDucker.h"
#include "CleanupEngine.h"
#include "DictationCleanup.h"
#include "DictationControlling.h"
#include "DictationHUD.h"
#include "DictationMicSelector.h"
#include "DictationRecorder.h"
#include "DictationSpeech.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DictationHotkey;

// One push-to-talk dictation from the key press to the paste and its
// records: the hot key's gestures start and end a take; the take is
// recognised and cleaned off the GUI thread, pasted at the caret, journaled
// and filed in the month's dictation note.
class DictationController final : public DictationControlling {
    Q_OBJECT
public:
    struct Services {
        AudioDucker* ducker = nullptr;  // the shared one when null
        std::function<std::unique_ptr<DictationRecording>(std::optional<uint32_t>)> makeRecorder;
        std::function<std::unique_ptr<DictationHUDPresenting>()> makeHUD;
        std::function<DictationMicSelector::Choice()> chooseMic;
        std::chrono::milliseconds micRetryDelay{500};
        std::function<void()> warmUp;
        std::shared_ptr<DictationSpeech> speech;
        // Blocking, off the GUI thread.
        std::function<DictationCleanup::DictationResult(const QString& raw, CleanupEngine::Value engine)> clean;
        std::function<QString(const QString&)> applyMishearings;
        std::function<CleanupEngine::Value()> engine;
        std::function<void(const QString&)> paste;
        // The hot key's own keys are down now; a paste waits for their
        // release, `keysUpLimit` at most. Null: the controller's hot key.
        std::function<bool()> hotkeyKeysDown;
        std::chrono::milliseconds keysUpLimit{15000};
        std::function<void()> snapshotClipboard;
        // Where the take is filed; empty: no records.
        std::function<QString()> libraryRoot;
        std::function<QString()> audioDir;
        std::function<void(const QString& event, const QJsonObject& fields)> journal;
        // Called once a take was pasted and filed: the shadow comparison
        // (returns at once). Stem: the saved audio's file name, else the note's name.
        std::function<void(const std::vector<float>& samples, const QString& stem, const QString& liveEngine,
                           const QString& liveText, qint64 msLive)>
            shadow;
        bool armAtStart = false;     // the principal app arms the hot key
        bool useHotkey = true;        // tests drive the gestures themselves
        // The panel preview of "-showHUD <state> [<picture>]".
        QStringList launchArguments;
        std::function<void(int status)> exitProcess;

        // The program's own collaborators.
        static Services standard(const QStringList& arguments, bool principal);
    };

    explicit DictationController(Services services, QObject* parent = nullptr);
    ~DictationController() override;

    bool hotkeyActive() const override { return m_hotkeyActive; }
    bool cleanupEnabled() const override { return m_cleanupEnabled; }
    void setCleanupEnabled(bool on) override;
    void armHotkey(bool promptForPermission) override;

    bool listening() const { return m_listening; }
    bool processing() const { return m_processing; }
    bool latched() const { return m_latched; }
    std::optional<QString> lastText() const { return m_lastText; }
    DictationHUDPresenting* hud() const { return m_hud.get(); }
    DictationHotkey* hotkey() const { return m_hotkey; }

    // The hot key's gestures.
    void holdStarted();
    void holdEnded();
    void toggled();
    void latchRequested();
    void repaste();

    // The quit routine: ducked audio back.
    void restoreDucking();

    // Fields of the "dictation-cleanup" journal row.
    static QJsonObject cleanupJournalRow(const DictationCleanup::DictationResult& result, qint64 charsRaw, qint64 charsOut,
                                         qint64 asrMs, qint64 totalMs, qint64 prepMs, qint64 pasteMs,
                                         const std::optional<QString>& gate,
                                         const std::optional<DictationSpeech::WarmUpTimings>& warm);

    static constexpr size_t shortestSamples = 6400;  // 0.4 s at 16 kHz: dropped

    // Why recognition failed, in a few words of our own (never a server's
    // text): what the panel shows and the month's note keeps.
    static QString failureCause(const std::exception_ptr& error);

signals:
    // A dictation ended: pasted (true) or not.
    void dictationFinished(bool pasted);

private:
    struct Take;
    void beginDictation();
    void attemptMicStart(int retriesLeft);
    std::optional<QString> startChosenRecorder();
    void showMicUnavailable();
    void showNothingHeard(const std::optional<QString>& micName, float peak);
    void endDucking();
    void endDictation();
    void runTake(std::shared_ptr<Take> take);
    void finishTake(std::shared_ptr<Take> take);
    void keepFailedTake(std::shared_ptr<Take> take);
    void pasteWhenKeysUp(std::shared_ptr<Take> take);
    void pasteTake(std::shared_ptr<Take> take);
    void closeTake();
    void journalOutcome(const QString& outcome, QJsonObject fields);
    DictationHUDPresenting& panel();
    void scheduleDismiss(std::function<bool(const DictationHUDState&)> stillShown,
                         std::chrono::milliseconds after = std::chrono::milliseconds(1400));
    void showPreview();

    Services m_s;
    AudioDucker& m_ducker;
    DictationHotkey* m_hotkey = nullptr;
    std::unique_ptr<DictationRecording> m_recorder;
    std::unique_ptr<DictationHUDPresenting> m_hud;
    std::optional<QString> m_activeMicName;
    bool m_listening = false;
    bool m_processing = false;
    bool m_cleanupEnabled = true;
    bool m_hotkeyActive = false;
    bool m_latched = false;
    bool m_suppressNextEnd = false;
    bool m_ducking = false;
    bool m_wantsDictation = false;
    std::optional<QString> m_lastText;
    QString m_unarmedReason;
    QTimer* m_micRetry;
    QTimer* m_dismiss;
    QTimer* m_armPoller = nullptr;
    QTimer* m_keysUp;
    std::shared_ptr<Take> m_waitingTake;  // pasted once the hot key's keys are up
    QElapsedTimer m_keysUpWait;
    std::function<bool(const DictationHUDState&)> m_dismissCheck;
    std::function<void()> m_micRetryAction;
    std::shared_ptr<DictationSpeech::WarmUpRun> m_asrWarmUp;
    QThreadPool m_pool;
};
