#include "CaptureController.h"

#include "CalendarHints.h"
#include "CallPipelineRuns.h"
#include "CallerApps.h"
#include "CaptureJournal.h"
#include "DesktopNotifications.h"
#include "EventKitCalendarStore.h"
#include "HeartbeatWriter.h"
#include "Log.h"
#include "NotesChangeNotifier.h"
#include "Owner.h"
#include "QuilloryPaths.h"
#include "SoundSettingsProgram.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QThreadPool>

#include <cfloat>

namespace {

void queueOnGuiThread(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

CaptureController::CaptureController(QObject* parent) : CaptureController(Services(), parent) {}

CaptureController::CaptureController(Services services, QObject* parent)
    : CaptureControlling(parent), m_services(std::move(services)),
      m_settings(m_services.settings.value_or(Settings::standard())),
      m_stallTracker(m_services.clock ? m_services.clock->now() : Clock::system().now()) {
    if (!m_services.clock) m_services.clock = &Clock::system();
    if (!m_services.open) m_services.open = &OpenedSession::open;
    if (!m_services.root) m_services.root = [] { return QuilloryPaths::root(); };
    if (!m_services.toMain) m_services.toMain = queueOnGuiThread;
    if (!m_services.calendarHints) {
        m_services.calendarHints = [](const QString& note, const QDateTime& start, const QDateTime& end) {
            EventKitCalendarStore store;
            const Settings defaults = Settings::standard();
            try {
                const CalendarHints::Outcome outcome = CalendarHints::annotate(note, start, end, store, defaults);
                switch (outcome.kind) {
                case CalendarHints::Outcome::Kind::Disabled: break;
                case CalendarHints::Outcome::Kind::NoAccess:
                    CaptureJournal::append(QStringLiteral("calendar-hint"), {{QStringLiteral("outcome"), QStringLiteral("no-access")}});
                    break;
                case CalendarHints::Outcome::Kind::NoEvent:
                    CaptureJournal::append(QStringLiteral("calendar-hint"), {{QStringLiteral("outcome"), QStringLiteral("no-event")}});
                    break;
                case CalendarHints::Outcome::Kind::Matched:
                    CaptureJournal::append(QStringLiteral("calendar-hint"),
                                           {{QStringLiteral("outcome"), QStringLiteral("matched")},
                                            {QStringLiteral("invitees"), outcome.invitees}});
                    break;
                }
            } catch (const std::exception& error) {
                CaptureJournal::append(QStringLiteral("calendar-hint"), {{QStringLiteral("outcome"), QStringLiteral("error")},
                                                                         {QStringLiteral("error"), QString::fromUtf8(error.what())}});
            }
        };
    }
    m_autoRecord = m_settings.optionalBoolean(QStringLiteral("autoRecordCalls")).value_or(true);
    m_healthTimer.setInterval(m_services.timing.healthPeriod);
    connect(&m_healthTimer, &QTimer::timeout, this, &CaptureController::checkHealth);
    m_published = status();
}

CaptureController::~CaptureController() {
    // Nothing opened is left behind: the recording in progress is filed as
    // at quitting, and results parked for a time-out that never came are released.
    shutdown();
    m_gone->store(true);
    for (auto& [id, value] : m_lateOrder.takeParked()) {
        if (value.opened) releaseOpened(std::move(*value.opened), m_services.root);
    }
    if (m_detector) {
        m_detector->onCallStart = nullptr;
        m_detector->onCallEnd = nullptr;
        m_detector->onUsersChanged = nullptr;
        m_detector->onRearm = nullptr;
    }
}

// Filing, releasing and reprocessing run here. Uncapped in practice: a
// pipeline run or a release that hangs never holds up the next one.
QThreadPool& CaptureController::backgroundPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1024);
        return p;
    }();
    return *pool;
}

void CaptureController::waitForBackgroundWork() { backgroundPool().waitForDone(); }

QDateTime CaptureController::now() const { return m_services.clock->now(); }
QString CaptureController::rootNow() const { return m_services.root(); }

void CaptureController::journal(const QString& event, const QJsonObject& fields) const {
    CaptureJournal::append(event, fields);
}

CaptureStatus CaptureController::status() const {
    CaptureStatus s;
    s.recordingLabel = m_recordingLabel;
    s.recordingStartedAt = m_recordingStartedAt;
    s.silencePrompt = m_silencePrompt;
    s.audioServerStuck = m_audioServerStuck;
    s.audioServerStuckSince = m_audioServerStuckSince;
    s.startPending = m_startPending;
    s.pipelineBusy = m_pipelineRuns > 0;
    s.autoRecord = m_autoRecord;
    s.captureStalled = m_captureStalled;
    s.systemChannelSilent = m_systemChannelSilent;
    return s;
}

void CaptureController::publish() {
    const CaptureStatus current = status();
    if (current == m_published) return;
    m_published = current;
    emit changed();
}

void CaptureController::setAutoRecord(bool on) {
    m_autoRecord = on;
    publish();
    m_settings.set(QStringLiteral("autoRecordCalls"), on);
}

void CaptureController::startServices() {
    installStillRecordingNotifications();
    startDetector();
    startHealthMonitor();
    startHeartbeat(Heartbeat::defaultURL());
    reprocessFailedCalls();
}

// The detector road.

void CaptureController::startDetector(CallDetector::MicUsers micUsers) {
    m_detector = std::make_unique<CallDetector>(m_services.timing.pollInterval, 2, 15, CallDetector::defaultExclusions(),
                                                std::move(micUsers));
    // Callbacks come in the middle of a poll: the work waits for the poll to end.
    m_detector->onCallStart = [this](const MicUser& user) {
        QMetaObject::invokeMethod(this, [this, user] { autoStart(user, 0); }, Qt::QueuedConnection);
    };
    m_detector->onCallEnd = [this] { QMetaObject::invokeMethod(this, [this] { autoStop(); }, Qt::QueuedConnection); };
    m_detector->onUsersChanged = [this](const std::vector<MicUser>& users) {
        QJsonArray bundles;
        for (const MicUser& user : users) bundles.append(user.identity());
        journal(QStringLiteral("mic-users"), {{QStringLiteral("bundles"), bundles}});
        QMetaObject::invokeMethod(this, [this, users] { maybeRelabel(users); }, Qt::QueuedConnection);
    };
    m_detector->onRearm = [this](const CallDetector::RearmEvent& event) {
        QMetaObject::invokeMethod(this, [this, event] { handleRearm(event); }, Qt::QueuedConnection);
    };
    m_detector->start();
}

void CaptureController::autoStart(const MicUser& user, int attempt) {
    if (!m_autoRecord || m_session) return;
    beginStart(StartRequest{CallerApps::label(user), false, user, attempt, 0});
}

void CaptureController::autoStop() {
    resetCallBudgets();
    if (m_session && !m_manualSession) fileAutomatic(30.0);
}

void CaptureController::maybeRelabel(const std::vector<MicUser>& users) {
    if (!m_session || m_manualSession) return;
    const std::optional<MicUser> best = CallerApps::best(users);
    if (!best) return;
    const int rank = CallerApps::rank(*best);
    if (m_sessionUserRank >= rank) return;
    m_sessionUserRank = rank;
    const QString label = CallerApps::label(*best);
    m_session->relabel(label);
    m_recordingLabel = label;
    publish();
    Log::line(QStringLiteral("call source upgraded to %1").arg(label));
}

static QJsonArray captureStringArray(const QStringList& list) {
    QJsonArray array;
    for (const QString& item : list) array.append(item);
    return array;
}

void CaptureController::handleRearm(const CallDetector::RearmEvent& event) {
    if (const auto* ignored = std::get_if<CallDetector::Ignored>(&event)) {
        journal(QStringLiteral("record-rearm-ignored"), {{QStringLiteral("bundles"), captureStringArray(ignored->joined)},
                                                         {QStringLiteral("stoppedWith"), captureStringArray(ignored->stoppedWith)}});
        return;
    }
    const auto& rearmed = std::get<CallDetector::Rearmed>(event);
    if (m_session || !m_autoRecord) return;
    journal(QStringLiteral("record-rearmed"), {{QStringLiteral("bundle"), rearmed.user.identity()},
                                               {QStringLiteral("stoppedWith"), captureStringArray(rearmed.stoppedWith)}});
    resetCallBudgets();
    autoStart(rearmed.user, 0);
}

void CaptureController::resetCallBudgets() {
    m_systemTapRestarts = 0;
    m_journaledTapGaveUp = false;
}

void CaptureController::toggleManual() {
    if (clearSimulatedBanner()) return;
    if (m_session) {
        if (m_detector) m_detector->userStopped();
        resetCallBudgets();
        finish(0, 0, false);
        return;
    }
    beginStart(StartRequest{QStringLiteral("Call"), true, std::nullopt, 0, 0});
}

void CaptureController::fileAutomatic(double trimTail) {
    finish(8.0, trimTail, micGateRequired(m_sessionUserRank));
}

void CaptureController::detach() {
    m_session.reset();
    m_manualSession = false;
    m_recordingLabel.reset();
    m_recordingStartedAt.reset();
    m_silenceWatch.reset();
    withdrawSilencePrompt();
    publish();
}

void CaptureController::finish(double discardBelow, double trimTail, bool requireMicSpeech) {
    std::shared_ptr<CaptureRecording> session = m_session;
    if (!session) return;
    detach();

    const QPointer<CaptureController> self(this);
    const auto root = m_services.root;
    const auto toMain = m_services.toMain;
    const auto hints = m_services.calendarHints;
    CallPipelineRuns* const pipeline = m_services.pipeline;
    const QString owner = Owner::name();
    backgroundPool().start([=] {
        std::optional<SessionResult> result;
        try {
            result = session->finish(root(), discardBelow, trimTail, requireMicSpeech);
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("finish failed: %1").arg(QString::fromUtf8(error.what())));
            return;
        }
        if (!result) {
            Log::line(QStringLiteral("discarded short recording"));
            return;
        }
        Log::line(QStringLiteral("filed %1 (%2s)").arg(result->audioRelativePath).arg(qint64(result->duration)));
        const QDateTime start = session->startedAt();
        if (!result->notePath.isEmpty() && hints) hints(result->notePath, start, start.addMSecs(qint64(result->duration * 1000)));
        NotesChangeNotifier::shared().post();
        const QString rootAfter = root();
        if (result->notePath.isEmpty()) return;
        toMain([self] {
            if (!self) return;
            self->m_pipelineRuns += 1;
            self->publish();
        });
        CallPipelineRuns* const runner = pipeline ? pipeline : CallPipelineRuns::registered();
        const std::optional<QString> audio = QuilloryPaths::audioURL(result->audioRelativePath, rootAfter);
        if (runner && audio) {
            runner->process(result->notePath, *audio, rootAfter, owner, std::nullopt, CallRunOrigin::FirstRun);
        } else if (!runner) {
            Log::line(QStringLiteral("no call pipeline in this build; %1 stays recorded").arg(QFileInfo(result->notePath).fileName()));
        }
        toMain([self] {
            if (!self) return;
            self->m_pipelineRuns -= 1;
            self->publish();
        });
    });
}

void CaptureController::discardCurrent() {
    if (clearSimulatedBanner()) return;
    std::shared_ptr<CaptureRecording> session = m_session;
    if (!session) return;
    if (m_detector) m_detector->userStopped();
    detach();
    const auto root = m_services.root;
    backgroundPool().start([session, root] {
        try {
            session->finish(root(), DBL_MAX, 0, false);
        } catch (...) {
        }
        Log::line(QStringLiteral("recording discarded by user"));
        CaptureJournal::append(QStringLiteral("discard-user"));
    });
}

void CaptureController::shutdown() {
    m_shutDown = true;
    if (std::shared_ptr<CaptureRecording> session = m_session) {
        try {
            session->finish(rootNow(), 8.0, 0, false);
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("finish failed: %1").arg(QString::fromUtf8(error.what())));
        }
        m_session.reset();
        m_manualSession = false;
        m_recordingLabel.reset();
        m_recordingStartedAt.reset();
        m_silenceWatch.reset();
        withdrawSilencePrompt();
        publish();
    }
    if (m_detector) m_detector->stop();
}

void CaptureController::openSystemAudioSettings() {
    if (SoundSettingsProgram::open()) return;
    if (!m_services.notifications) return;
    DesktopNotifications::Request request;
    request.key = QStringLiteral("com.quillory.app.sound-settings");
    request.title = QStringLiteral("No sound settings tool found");
    request.body = QStringLiteral("Install pavucontrol to choose what Quillory records from.");
    request.sound = false;
    m_services.notifications->post(request);
}

#include "moc_CaptureController.cpp"
