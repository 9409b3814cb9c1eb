// The start road of the capture controller and the audio server alerts.
#include "CallerApps.h"
#include "CaptureController.h"
#include "CaptureJournal.h"
#include "CaptureStartPolicy.h"
#include "DesktopNotifications.h"
#include "Log.h"

#include <QThreadPool>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

QString startErrorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

QString manualWord(bool manual) { return manual ? QStringLiteral("manual") : QStringLiteral("auto"); }

}  // namespace

bool CaptureController::stillWanted(const StartRequest& request) const {
    if (request.manual) return true;
    return m_autoRecord && m_detector && m_detector->callActive();
}

void CaptureController::beginStart(StartRequest request) {
    if (m_session) return;
    if (!CaptureStartPolicy::mayBegin(m_startPending, m_hungStartSince, now())) {
        const QString reason = m_startPending ? QStringLiteral("start-pending") : QStringLiteral("start-hung");
        Log::line(QStringLiteral("%1 start skipped (%2)").arg(manualWord(request.manual), reason));
        journal(QStringLiteral("start-skipped"), {{QStringLiteral("label"), request.label},
                                                  {QStringLiteral("manual"), request.manual},
                                                  {QStringLiteral("reason"), reason}});
        return;
    }
    m_startPending = true;
    request.id = ++m_startSerial;
    publish();

    // The opening may hang in the audio server for ever, so it runs on a
    // thread of its own; the deadline and the result race for one latch.
    const auto latch = std::make_shared<OnceLatch>();
    const QPointer<CaptureController> self(this);
    const auto toMain = m_services.toMain;
    const auto open = m_services.open;
    const auto root = m_services.root;
    const auto started = std::chrono::steady_clock::now();
    std::thread([=] {
        LateValue value;
        try {
            value.opened = open(request.label);
        } catch (...) {
            value.error = std::current_exception();
        }
        value.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (latch->claim()) {
            toMain([self, value, request, root]() mutable {
                if (!self) {
                    // Nobody takes this recording any more: give it back.
                    if (value.opened) releaseOpened(std::move(*value.opened), root);
                    return;
                }
                const OutcomeKind kind = value.error ? OutcomeKind::failed : OutcomeKind::value;
                self->startFinished(kind, std::move(value), request);
            });
        } else {
            toMain([self, value, request, root]() mutable {
                if (!self) {
                    if (value.opened) releaseOpened(std::move(*value.opened), root);
                    return;
                }
                if (self->m_lateOrder.resultLanded(request.id, value)) self->handleLateResult(std::move(value), request);
            });
        }
    }).detach();
    QTimer::singleShot(m_services.timing.startDeadline, this, [this, latch, request, toMain] {
        if (!latch->claim()) return;
        const QPointer<CaptureController> guard(this);
        toMain([guard, request] {
            if (guard) guard->startFinished(OutcomeKind::timedOut, {}, request);
        });
    });
}

void CaptureController::startFinished(OutcomeKind kind, LateValue value, const StartRequest& request) {
    m_startPending = false;
    publish();
    switch (kind) {
    case OutcomeKind::failed:
        startFailed(value.error, request, false);
        return;
    case OutcomeKind::timedOut:
        if (std::optional<LateValue> parked = m_lateOrder.timeoutLanded(request.id)) {
            handleLateResult(std::move(*parked), request);
            return;
        }
        m_hungStartSince = now();
        startFailed(std::make_exception_ptr(CaptureStartError(double(m_services.timing.startDeadline.count()) / 1000.0)),
                    request, true);
        return;
    case OutcomeKind::value:
        break;
    }
    const bool open = m_session != nullptr;
    switch (CaptureStartPolicy::afterStartResult(true, open, stillWanted(request) && !m_shutDown)) {
    case CaptureStartPolicy::ResultAction::adopt:
        adopt(std::move(*value.opened), request, false);
        return;
    default:
        markAudioServerHealthy();
        journal(QStringLiteral("start-released"),
                {{QStringLiteral("label"), request.label},
                 {QStringLiteral("manual"), request.manual},
                 {QStringLiteral("reason"), open ? QStringLiteral("session-open") : QStringLiteral("call-ended")}});
        release(std::move(*value.opened));
        return;
    }
}

void CaptureController::adopt(OpenedSession opened, const StartRequest& request, bool late) {
    if (m_session || m_shutDown) {
        release(std::move(opened));
        return;
    }
    m_session = opened.session;
    m_manualSession = request.manual;
    m_recordingLabel = request.label;
    m_recordingStartedAt = m_session->startedAt();
    m_sessionUserRank = request.user ? CallerApps::rank(*request.user) : 0;
    withdrawSilencePrompt();
    m_silenceWatch.emplace(m_session->startedAt(), request.manual,
                           m_services.silencePolicy.value_or(SilenceWatch::Policy::current()));
    resetHealth();
    resumeHealthChecks();
    markAudioServerHealthy();
    publish();
    Log::line(QStringLiteral("recording started (%1)%2")
                  .arg(request.label, late ? QStringLiteral(" after its deadline") : QString()));
    QJsonObject fields{{QStringLiteral("label"), request.label}};
    if (request.manual) {
        fields.insert(QStringLiteral("manual"), true);
    } else {
        fields.insert(QStringLiteral("rank"), m_sessionUserRank);
        const QString bundle = request.user && request.user->bundleID && !request.user->bundleID->isEmpty()
                                   ? *request.user->bundleID
                                   : QStringLiteral("?");
        fields.insert(QStringLiteral("bundle"), bundle);
    }
    for (auto it = opened.deviceFields.begin(); it != opened.deviceFields.end(); ++it) fields.insert(it.key(), it.value());
    fields.insert(QStringLiteral("startMs"), qint64(std::llround(opened.startSeconds * 1000.0)));
    if (late) fields.insert(QStringLiteral("lateStart"), true);
    journal(QStringLiteral("record-start"), fields);
}

void CaptureController::startFailed(const std::exception_ptr& error, const StartRequest& request, bool timedOut) {
    const CaptureStartFailure kind = CaptureStartFailureKind::classify(error);
    const QString description = startErrorText(error);
    m_lastCaptureError = description;
    m_lastCaptureErrorAt = now();
    Log::line(QStringLiteral("%1 start failed: %2").arg(manualWord(request.manual), description));
    journal(QStringLiteral("record-start-failed"), {{QStringLiteral("label"), request.label},
                                                    {QStringLiteral("manual"), request.manual},
                                                    {QStringLiteral("attempt"), request.attempt},
                                                    {QStringLiteral("error"), description},
                                                    {QStringLiteral("kind"), CaptureStartFailureKind::rawValue(kind)},
                                                    {QStringLiteral("timedOut"), timedOut}});
    const auto after = CaptureStartPolicy::afterFailure(kind, request.attempt, request.manual);
    switch (after.kind) {
    case CaptureStartPolicy::AfterFailure::Kind::flagAudioServer:
        flagAudioServerStuck(request, description, timedOut);
        return;
    case CaptureStartPolicy::AfterFailure::Kind::stop:
    case CaptureStartPolicy::AfterFailure::Kind::giveUp:
        return;
    case CaptureStartPolicy::AfterFailure::Kind::retry:
        break;
    }
    if (!request.user) return;
    const MicUser user = *request.user;
    const int next = request.attempt + 1;
    QTimer::singleShot(m_services.timing.retryDelay, this, [this, user, next] {
        if (!m_session && m_detector && m_detector->callActive()) autoStart(user, next);
    });
}

void CaptureController::handleLateResult(LateValue value, const StartRequest& request) {
    m_hungStartSince.reset();
    const qint64 seconds = qint64(std::llround(value.seconds));
    if (!value.opened) {
        const QString description = startErrorText(value.error);
        m_lastCaptureError = description;
        m_lastCaptureErrorAt = now();
        const bool retrying = !request.manual && CaptureStartPolicy::afterStartResult(false, m_session != nullptr,
                                                                                      stillWanted(request)) ==
                                                     CaptureStartPolicy::ResultAction::retry;
        journal(QStringLiteral("record-start-late"),
                {{QStringLiteral("label"), request.label},
                 {QStringLiteral("manual"), request.manual},
                 {QStringLiteral("outcome"), retrying ? QStringLiteral("failed-retrying") : QStringLiteral("failed")},
                 {QStringLiteral("seconds"), seconds},
                 {QStringLiteral("error"), description}});
        publish();
        if (!retrying) return;
        std::optional<MicUser> user = request.user;
        if (!user && m_detector) user = m_detector->currentUser();
        if (user) autoStart(*user, request.attempt + 1);
        return;
    }
    const bool adopting = !m_session && stillWanted(request) && !m_shutDown;
    journal(QStringLiteral("record-start-late"),
            {{QStringLiteral("label"), request.label},
             {QStringLiteral("manual"), request.manual},
             {QStringLiteral("outcome"), adopting ? QStringLiteral("adopted") : QStringLiteral("released")},
             {QStringLiteral("seconds"), seconds}});
    if (adopting) {
        adopt(std::move(*value.opened), request, true);
    } else {
        markAudioServerHealthy();
        release(std::move(*value.opened));
    }
    publish();
}

void CaptureController::release(OpenedSession opened) { releaseOpened(std::move(opened), m_services.root); }

// Throws an opened recording away in the background: every recording is
// shorter than the largest finite double, so nothing is filed.
void CaptureController::releaseOpened(OpenedSession opened, std::function<QString()> root) {
    std::shared_ptr<CaptureRecording> session = std::move(opened.session);
    if (!session) return;
    backgroundPool().start([session, root] {
        try {
            session->finish(root ? root() : QString(), DBL_MAX, 0, false);
        } catch (...) {
        }
    });
}

// Audio server alerts.

void CaptureController::flagAudioServerStuck(const StartRequest& request, const QString& message, bool timedOut) {
    const QDateTime moment = now();
    if (!m_audioServerStuck) m_audioServerStuckSince = moment;
    m_audioServerStuck = true;
    publish();
    const QString fix = AudioServerAlert::fixCommand();
    Log::line(QStringLiteral("the audio server is not responding (%1); fix: %2").arg(message, fix));
    journal(QStringLiteral("audio-server-stuck"), {{QStringLiteral("label"), request.label},
                                                   {QStringLiteral("manual"), request.manual},
                                                   {QStringLiteral("attempt"), request.attempt},
                                                   {QStringLiteral("error"), message},
                                                   {QStringLiteral("timedOut"), timedOut},
                                                   {QStringLiteral("fix"), fix}});
    if (!timedOut) {
        postAudioServerNotification();
        return;
    }
    const std::optional<QDateTime> hung = m_hungStartSince;
    QTimer::singleShot(m_services.timing.notifyCheckDelay, this, [this, hung] {
        if (m_audioServerStuck && m_hungStartSince && m_hungStartSince == hung) postAudioServerNotification();
    });
}

void CaptureController::postAudioServerNotification() {
    const QDateTime moment = now();
    if (!CaptureStartPolicy::shouldNotify(m_stuckNotifiedAt, moment)) return;
    m_stuckNotifiedAt = moment;
    journal(QStringLiteral("audio-server-notified"));
    if (!m_services.notifications) return;
    DesktopNotifications::Request request;
    request.key = QStringLiteral("com.quillory.app.audio-server-stuck");
    request.title = QStringLiteral("Quillory cannot record: the audio server is not responding");
    request.body = AudioServerAlert::notificationBody(12);
    request.sound = true;
    m_services.notifications->post(request);
}

static QJsonObject captureStuckSecondsField(const std::optional<QDateTime>& since, const QDateTime& now) {
    QJsonObject fields;
    if (since) fields.insert(QStringLiteral("stuckSeconds"), qint64(since->msecsTo(now) / 1000));
    return fields;
}

void CaptureController::markAudioServerHealthy() {
    if (!m_audioServerStuck) return;
    journal(QStringLiteral("audio-server-recovered"), captureStuckSecondsField(m_audioServerStuckSince, now()));
    m_audioServerStuck = false;
    m_audioServerStuckSince.reset();
    m_stuckNotifiedAt.reset();
    publish();
    if (m_services.notifications) m_services.notifications->withdraw(QStringLiteral("com.quillory.app.audio-server-stuck"));
}

void CaptureController::dismissAudioServerAlert() {
    if (!m_audioServerStuck) return;
    journal(QStringLiteral("audio-server-dismissed"), captureStuckSecondsField(m_audioServerStuckSince, now()));
    m_audioServerStuck = false;
    m_audioServerStuckSince.reset();
    publish();
}

bool CaptureController::unknownSourceNagDue(int rank, bool manual, double elapsed, bool alreadyNagged, double threshold) {
    return !manual && rank == 0 && !alreadyNagged && elapsed > threshold;
}

void CaptureController::nagUnknownSource(const QString& label, int minutes) {
    Log::line(QStringLiteral("automatic capture from unknown source running %1 minutes (%2)").arg(minutes).arg(label));
    journal(QStringLiteral("long-unknown-capture"), {{QStringLiteral("label"), label}, {QStringLiteral("minutes"), minutes}});
    if (!m_services.notifications) return;
    DesktopNotifications::Request request;
    request.key = QStringLiteral("com.quillory.app.long-unknown-capture");
    request.title = QStringLiteral("Still recording \"") + label + QStringLiteral("\"");
    request.body = QStringLiteral("Recording for ") + QString::number(minutes) +
                   QStringLiteral(" minutes from an app I don't recognize. If this is not a call, stop or discard it "
                                  "from the menu bar.");
    request.sound = false;
    m_services.notifications->post(request);
}
