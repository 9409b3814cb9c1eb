#pragma once

#include "BoundedStart.h"
#include "CallDetector.h"
#include "CaptureControlling.h"
#include "Clock.h"
#include "Heartbeat.h"
#include "OpenedSession.h"
#include "Settings.h"
#include "SilenceWatch.h"
#include "StallTracker.h"
#include "StillRecordingNotifications.h"
#include "SystemTapWatch.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CallPipelineRuns;
class DesktopNotifications;
class HeartbeatWriter;
class QThreadPool;

// Drives call capture: follows the call detector, opens recordings within a
// deadline without ever blocking the GUI thread on the audio server, copes
// with a server that stops answering, watches a running recording (growth,
// the system channel, silence), files each recording in the background and
// hands it to the call pipeline, and files the recording in progress when the
// program quits. Lives on the GUI thread; every field is touched there.
class CaptureController : public CaptureControlling {
    Q_OBJECT
public:
    // Every interval of capture in one record, so tests can shorten them.
    struct Timing {
        std::chrono::milliseconds startDeadline{12000};
        std::chrono::milliseconds retryDelay{3000};
        std::chrono::milliseconds notifyCheckDelay{60000};
        std::chrono::milliseconds healthPeriod{10000};
        std::chrono::milliseconds restartDelay{2000};
        std::chrono::milliseconds heartbeatPeriod{30000};
        std::chrono::milliseconds reprocessDelay{5000};
        double pollInterval = 2.0;
    };

    // What the controller talks to; each has the program's own by default.
    struct Services {
        const Clock* clock = nullptr;                               // the system clock
        std::function<OpenedSession(const QString& label)> open;   // OpenedSession::open
        CallPipelineRuns* pipeline = nullptr;                         // CallPipelineRuns::registered() at filing time
        DesktopNotifications* notifications = nullptr;              // none: nothing is posted
        std::function<QString()> root;                              // QuilloryPaths::root
        // Queues work on the GUI thread (even when the controller is gone).
        std::function<void(std::function<void()>)> toMain;
        // Adds the overlapping calendar event to a filed note; addCalendarHints by default.
        std::function<void(const QString& note, const QDateTime& start, const QDateTime& end)> calendarHints;
        std::optional<SilenceWatch::Policy> silencePolicy;         // SilenceWatch::Policy::current()
        std::optional<Settings> settings;                          // Settings::standard()
        Timing timing;
    };

    struct StartRequest {
        QString label;
        bool manual = false;
        std::optional<MicUser> user;
        int attempt = 0;
        int id = 0;
    };

    explicit CaptureController(QObject* parent = nullptr);
    explicit CaptureController(Services services, QObject* parent = nullptr);
    ~CaptureController() override;

    // The principal app's capture services, in their order.
    void startServices();
    void installStillRecordingNotifications();
    // Without `micUsers` the detector asks the audio server.
    void startDetector(CallDetector::MicUsers micUsers = {});
    // Checks every health period from now on; the checks rest while no
    // recording is open and resume on the same beat with the next one.
    void startHealthMonitor();
    bool healthChecksRunning() const { return m_healthTimer.isActive(); }
    void startHeartbeat(const QString& url);
    void reprocessFailedCalls();
    // "-showBanner <kind>" in a deep-link run: made-up capture state so the
    // window's banners can be looked at without a call. Time from the clock.
    void simulateBannerIfRequested(const QStringList& arguments);

    CaptureStatus status() const override;
    void toggleManual() override;
    void keepRecordingAfterSilence() override;
    void discardCurrent() override;
    void openSystemAudioSettings() override;
    void dismissAudioServerAlert() override;
    void copyAudioServerFix() override { putFixOnClipboard(); }
    void setAutoRecord(bool on) override;
    void shutdown() override;

    bool isRecording() const { return m_recordingLabel.has_value(); }
    bool autoRecord() const { return m_autoRecord; }
    CallDetector* detector() const { return m_detector.get(); }
    std::optional<QDateTime> hungStartSince() const { return m_hungStartSince; }
    int sessionUserRank() const { return m_sessionUserRank; }
    Heartbeat::Snapshot heartbeatSnapshot() const;

    // One health check (the timer's work).
    void checkHealth();
    void answerSilencePrompt(StillRecordingAnswer answer, const std::optional<QString>& sessionStamp);

    static bool unknownSourceNagDue(int rank, bool manual, double elapsed, bool alreadyNagged, double threshold);
    static bool micGateRequired(int rank) { return rank < 2; }
    static bool systemChannelDead(double sessionSeconds, bool systemEverCarriedSignal, bool micEverCarriedSignal);

    // A note of "Calls" that the start-up reprocessing runs again.
    struct Reprocess {
        QString notePath;
        QString audioPath;
        bool analyzeOnly = false;  // the note already holds a Conversation
        QString status;            // as the note had it
        bool operator==(const Reprocess&) const = default;
    };
    // The log line as a note's reprocessing starts: only a failed run is
    // called one.
    static QString reprocessLine(const Reprocess& item);
    // The notes to run again, in listing order; journals the stalled ones.
    static std::vector<Reprocess> reprocessList(const QString& root, const QDateTime& now);

    // Waits until every filing, release and reprocessing started so far has
    // ended (quitting, tests).
    static void waitForBackgroundWork();

private:
    struct LateValue {
        std::optional<OpenedSession> opened;
        std::exception_ptr error;
        double seconds = 0;
    };
    enum class OutcomeKind { value, failed, timedOut };

    void publish();
    // Stop or discard on a made-up recording only takes the made-up state away.
    bool clearSimulatedBanner();
    QDateTime now() const;
    QString rootNow() const;
    void journal(const QString& event, const QJsonObject& fields = {}) const;

    // The start road.
    void beginStart(StartRequest request);
    void startFinished(OutcomeKind kind, LateValue value, const StartRequest& request);
    void adopt(OpenedSession opened, const StartRequest& request, bool late);
    void startFailed(const std::exception_ptr& error, const StartRequest& request, bool timedOut);
    void handleLateResult(LateValue value, const StartRequest& request);
    bool stillWanted(const StartRequest& request) const;
    void release(OpenedSession opened);
    static void releaseOpened(OpenedSession opened, std::function<QString()> root);
    static QThreadPool& backgroundPool();

    // Audio server alerts.
    void flagAudioServerStuck(const StartRequest& request, const QString& message, bool timedOut);
    void markAudioServerHealthy();
    void postAudioServerNotification();
    void nagUnknownSource(const QString& label, int minutes);

    // The detector road.
    void autoStart(const MicUser& user, int attempt);
    void autoStop();
    void maybeRelabel(const std::vector<MicUser>& users);
    void handleRearm(const CallDetector::RearmEvent& event);
    void resetCallBudgets();
    void fileAutomatic(double trimTail);
    void finish(double discardBelow, double trimTail, bool requireMicSpeech);
    void detach();

    // Health and silence.
    void checkSystemChannel();
    void checkSystemTap();
    void checkSilence();
    void applySilence(const SilenceWatch::Transition& transition);
    void withdrawSilencePrompt();
    void restartCapture();
    void resetHealth();
    void resumeHealthChecks();

    Services m_services;
    Settings m_settings;

    // Published.
    std::optional<QString> m_recordingLabel;
    std::optional<QDateTime> m_recordingStartedAt;
    int m_pipelineRuns = 0;  // runs in flight; busy while any runs
    bool m_autoRecord = true;
    bool m_captureStalled = false;
    bool m_systemChannelSilent = false;
    std::optional<SilencePrompt> m_silencePrompt;
    bool m_audioServerStuck = false;
    std::optional<QDateTime> m_audioServerStuckSince;
    bool m_startPending = false;
    CaptureStatus m_published;

    // Private.
    std::unique_ptr<CallDetector> m_detector;
    std::shared_ptr<CaptureRecording> m_session;
    bool m_manualSession = false;
    int m_sessionUserRank = 0;
    bool m_journaledSilentChannel = false;
    QTimer m_healthTimer;
    QElapsedTimer m_healthSince;  // the beat of the health checks
    StallTracker m_stallTracker;
    bool m_naggedUnknownSource = false;
    std::optional<SilenceWatch> m_silenceWatch;
    std::unique_ptr<StillRecordingNotifications> m_stillRecording;
    std::optional<QDateTime> m_hungStartSince;
    std::optional<QDateTime> m_stuckNotifiedAt;
    std::optional<QString> m_lastCaptureError;
    std::optional<QDateTime> m_lastCaptureErrorAt;
    SystemTapWatch m_tapWatch;
    int m_systemTapRestarts = 0;
    bool m_journaledTapGaveUp = false;
    std::unique_ptr<HeartbeatWriter> m_heartbeat;
    int m_startSerial = 0;
    LateResultOrder<LateValue> m_lateOrder;
    bool m_shutDown = false;
    bool m_bannerSimulated = false;  // the state shown is made up; no session lies behind it
    std::shared_ptr<std::atomic<bool>> m_gone = std::make_shared<std::atomic<bool>>(false);
};
