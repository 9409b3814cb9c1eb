// The capture controller's watch over a running recording, its heartbeat and
// the start-up reprocessing of calls whose processing never finished.
#include "AudioDeviceInfo.h"
#include "CallFailures.h"
#include "CallPipeline.h"
#include "CallPipelineRuns.h"
#include "CaptureController.h"

#include "NoteRunLock.h"
#include "CaptureJournal.h"
#include "AtomicFile.h"
#include "Completeness.h"
#include "DesktopNotifications.h"
#include "Frontmatter.h"
#include "HeartbeatWriter.h"
#include "Log.h"
#include "NoteRunLock.h"
#include "Owner.h"
#include "QuilloryPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

void CaptureController::startHealthMonitor() {
    m_healthSince.start();
    m_healthTimer.start(m_services.timing.healthPeriod);
}

void CaptureController::resumeHealthChecks() {
    if (!m_healthSince.isValid() || m_healthTimer.isActive()) return;
    // On the beat it kept since start-up, as if it had never rested.
    const qint64 period = std::max<qint64>(1, m_services.timing.healthPeriod.count());
    m_healthTimer.start(std::chrono::milliseconds(period - m_healthSince.elapsed() % period));
}

void CaptureController::resetHealth() {
    m_stallTracker.reset(now());
    m_captureStalled = false;
    m_systemChannelSilent = false;
    m_journaledSilentChannel = false;
    m_naggedUnknownSource = false;
    m_tapWatch = SystemTapWatch();
}

void CaptureController::checkHealth() {
    if (m_healthTimer.isActive() && m_healthTimer.intervalAsDuration() != m_services.timing.healthPeriod)
        m_healthTimer.setInterval(m_services.timing.healthPeriod);
    if (!m_session) {
        m_captureStalled = false;
        m_systemChannelSilent = false;
        publish();
        // Nothing to watch until a recording is adopted, which resumes the checks.
        m_healthTimer.stop();
        return;
    }
    const std::shared_ptr<CaptureRecording> session = m_session;
    checkSystemChannel();

    const QDateTime moment = now();
    const double elapsed = double(session->startedAt().msecsTo(moment)) / 1000.0;
    if (unknownSourceNagDue(m_sessionUserRank, m_manualSession, elapsed, m_naggedUnknownSource, 1800)) {
        m_naggedUnknownSource = true;
        nagUnknownSource(m_recordingLabel.value_or(QStringLiteral("Call")), int(elapsed / 60));
    }

    const qint64 bytes = session->captureBytes();
    switch (m_stallTracker.observe(bytes, moment)) {
    case HealthAction::cut:
        m_captureStalled = true;
        publish();
        Log::line(QStringLiteral("capture stalled at %1 bytes, cutting and restarting").arg(bytes));
        journal(QStringLiteral("capture-stalled-cut"),
                {{QStringLiteral("label"), m_recordingLabel.value_or(QString())}, {QStringLiteral("bytes"), bytes}});
        restartCapture();
        return;
    case HealthAction::stalled:
        m_captureStalled = true;
        break;
    case HealthAction::healthy:
        m_captureStalled = false;
        break;
    }
    publish();
    checkSystemTap();
    if (m_session == session) checkSilence();
}

bool CaptureController::systemChannelDead(double sessionSeconds, bool systemEverCarriedSignal, bool micEverCarriedSignal) {
    return !systemEverCarriedSignal && micEverCarriedSignal && sessionSeconds >= 180;
}

void CaptureController::checkSystemChannel() {
    const double elapsed = double(m_session->startedAt().msecsTo(now())) / 1000.0;
    const bool system = m_session->systemChannelCarriedSignal();
    const bool mic = m_session->micChannelCarriedSignal();
    if (system || !mic) {
        m_systemChannelSilent = false;
        publish();
        return;
    }
    m_systemChannelSilent = systemChannelDead(elapsed, system, mic);
    publish();
    if (m_systemChannelSilent && !m_journaledSilentChannel) {
        m_journaledSilentChannel = true;
        Log::line(QStringLiteral("system channel silent for the whole session; recording is mic-only (check that the "
                                 "output's monitor can be recorded)"));
        journal(QStringLiteral("system-channel-silent"),
                {{QStringLiteral("label"), m_recordingLabel.value_or(QString())},
                 {QStringLiteral("seconds"), qint64(m_session->startedAt().msecsTo(now()) / 1000)}});
    }
}

void CaptureController::checkSystemTap() {
    const qint64 system = m_session->systemBytes();
    const qint64 mic = m_session->micBytes();
    switch (m_tapWatch.observe(system, mic, m_systemTapRestarts)) {
    case SystemTapWatch::Verdict::fine:
        return;
    case SystemTapWatch::Verdict::restart: {
        m_systemTapRestarts += 1;
        Log::line(QStringLiteral("system capture stopped while the mic kept going; rebuilding the tap (%1/%2)")
                      .arg(m_systemTapRestarts)
                      .arg(3));
        journal(QStringLiteral("system-tap-restart"), {{QStringLiteral("label"), m_recordingLabel.value_or(QString())},
                                                       {QStringLiteral("attempt"), m_systemTapRestarts},
                                                       {QStringLiteral("systemBytes"), system},
                                                       {QStringLiteral("micBytes"), mic}});
        restartCapture();
        return;
    }
    case SystemTapWatch::Verdict::giveUp:
        if (m_journaledTapGaveUp) return;
        m_journaledTapGaveUp = true;
        Log::line(QStringLiteral("system capture did not come back after %1 rebuilds; recording the mic only")
                      .arg(m_systemTapRestarts));
        journal(QStringLiteral("system-tap-gave-up"), {{QStringLiteral("label"), m_recordingLabel.value_or(QString())},
                                                       {QStringLiteral("restarts"), m_systemTapRestarts}});
        return;
    }
}

void CaptureController::restartCapture() {
    const std::optional<MicUser> user = m_detector ? m_detector->currentUser() : std::nullopt;
    const bool manual = m_manualSession;
    finish(8.0, 0, false);
    QTimer::singleShot(m_services.timing.restartDelay, this, [this, user, manual] {
        if (m_session || m_shutDown) return;
        if (manual) {
            toggleManual();
        } else if (user && m_detector && m_detector->callActive()) {
            autoStart(*user, 0);
        }
    });
}

void CaptureController::checkSilence() {
    if (!m_silenceWatch) return;
    const std::optional<SilenceWatch::Transition> transition =
        m_silenceWatch->observe(now(), m_session->micSpeechActivity(), m_session->systemSpeechActivity());
    if (transition) applySilence(*transition);
}

void CaptureController::applySilence(const SilenceWatch::Transition& transition) {
    const QString label = m_recordingLabel.value_or(QString());
    QJsonObject fields{{QStringLiteral("label"), label},
                       {QStringLiteral("manual"), m_manualSession},
                       {QStringLiteral("rank"), m_sessionUserRank},
                       {QStringLiteral("silentSeconds"), transition.silentSeconds}};
    using Kind = SilenceWatch::Transition::Kind;
    switch (transition.kind) {
    case Kind::prompt: {
        const std::optional<QDateTime> autoStopAt = m_silenceWatch->autoStopAt();
        if (autoStopAt) fields.insert(QStringLiteral("autoStopInSeconds"), qint64(std::llround(double(now().msecsTo(*autoStopAt)) / 1000.0)));
        Log::line(QStringLiteral("still recording? %1s of silence on both channels (%2)").arg(transition.silentSeconds).arg(label));
        journal(QStringLiteral("silence-prompt"), fields);
        m_silencePrompt = SilencePrompt{m_silenceWatch->silentSince(), autoStopAt};
        publish();
        if (m_stillRecording && m_session) {
            m_stillRecording->post(StillRecordingAlert::body(m_recordingLabel, transition.silentSeconds, autoStopAt),
                                   StillRecordingNotifications::stamp(m_session->startedAt()));
        }
        return;
    }
    case Kind::cleared:
        fields.insert(QStringLiteral("reason"), transition.blind ? QStringLiteral("blind") : QStringLiteral("speech"));
        journal(QStringLiteral("silence-cleared"), fields);
        withdrawSilencePrompt();
        return;
    case Kind::kept:
        journal(QStringLiteral("silence-kept"), fields);
        withdrawSilencePrompt();
        return;
    case Kind::autoStop:
        Log::line(QStringLiteral("nobody answered after %1s of silence; stopping and filing (%2)").arg(transition.silentSeconds).arg(label));
        journal(QStringLiteral("silence-autostop"), fields);
        if (m_detector) m_detector->userStopped();
        resetCallBudgets();
        fileAutomatic(0);
        return;
    }
}

void CaptureController::withdrawSilencePrompt() {
    if (!m_silencePrompt) return;
    m_silencePrompt.reset();
    publish();
    if (m_stillRecording) m_stillRecording->withdraw();
}

void CaptureController::keepRecordingAfterSilence() {
    if (!m_session || !m_silenceWatch) return;
    if (const std::optional<SilenceWatch::Transition> kept = m_silenceWatch->keep(now())) applySilence(*kept);
}

void CaptureController::installStillRecordingNotifications() {
    if (!m_services.notifications || m_stillRecording) return;
    const QPointer<CaptureController> self(this);
    m_stillRecording = std::make_unique<StillRecordingNotifications>(
        *m_services.notifications, [self](StillRecordingAnswer answer, const std::optional<QString>& stamp) {
            if (self) self->answerSilencePrompt(answer, stamp);
        });
}

void CaptureController::answerSilencePrompt(StillRecordingAnswer answer, const std::optional<QString>& sessionStamp) {
    const QString word = answer == StillRecordingAnswer::stop ? QStringLiteral("stop") : QStringLiteral("keep");
    if (!m_session || !sessionStamp || *sessionStamp != StillRecordingNotifications::stamp(m_session->startedAt())) {
        journal(QStringLiteral("silence-answer-stale"), {{QStringLiteral("answer"), word}});
        return;
    }
    journal(QStringLiteral("silence-answered"), {{QStringLiteral("answer"), word},
                                                 {QStringLiteral("label"), m_recordingLabel.value_or(QString())},
                                                 {QStringLiteral("manual"), m_manualSession}});
    if (answer == StillRecordingAnswer::stop) toggleManual();
    else keepRecordingAfterSilence();
}

// Heartbeat.

void CaptureController::startHeartbeat(const QString& url) {
    const QPointer<CaptureController> self(this);
    m_heartbeat = std::make_unique<HeartbeatWriter>(url, m_services.timing.heartbeatPeriod, [self] {
        return self ? self->heartbeatSnapshot() : HeartbeatWriter::baseSnapshot();
    });
    m_heartbeat->start();
}

Heartbeat::Snapshot CaptureController::heartbeatSnapshot() const {
    Heartbeat::Snapshot snapshot;
    snapshot.date = now();
    snapshot.pid = qint32(QCoreApplication::applicationPid());
    snapshot.build = AudioDeviceInfo::buildNumber();
    snapshot.recording = m_session != nullptr;
    snapshot.label = m_recordingLabel;
    snapshot.lastCaptureError = m_lastCaptureError;
    snapshot.lastCaptureErrorAt = m_lastCaptureErrorAt;
    snapshot.audioServerHealthy = !m_audioServerStuck;
    snapshot.startPending = m_startPending;
    return snapshot;
}

// Start-up reprocessing.

std::vector<CaptureController::Reprocess> CaptureController::reprocessList(const QString& root, const QDateTime& now) {
    std::vector<Reprocess> list;
    const QDir calls(QDir(root).filePath(QStringLiteral("Calls")));
    if (!calls.exists()) return list;
    static const QStringList always{QStringLiteral("transcription failed"), QStringLiteral("analysis failed"),
                                    QStringLiteral("recorded"), QStringLiteral("transcribed")};
    const QHash<QString, CallFailures::Wait> waiting = CallFailures().waiting(now);
    for (const QFileInfo& entry : calls.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.suffix() != QLatin1String("md")) continue;
        // Regular files only: a link to a device or a FIFO would never end.
        const auto bytes = AtomicFile::read(entry.filePath());
        if (!bytes) continue;
        const QString text = AtomicFile::withLineFeeds(QString::fromUtf8(*bytes));
        const std::optional<QString> status = Frontmatter::value(text, QStringLiteral("status"));
        if (!status) continue;
        const double age = Completeness::noteAge(Frontmatter::value(text, QStringLiteral("date")), now).value_or(0);
        const bool stalled = Completeness::transitStatuses().contains(*status) && age > 43200;
        const std::optional<QString> audioValue = Frontmatter::value(text, QStringLiteral("audio"));
        const std::optional<QString> audio = audioValue ? QuilloryPaths::audioURL(*audioValue, root) : std::nullopt;
        // A run that died (killed, or its process crashed) let go of its lock
        // with it: a call it left transcribing is nobody's, whatever its age.
        const bool abandoned = *status == QLatin1String("transcribing") && audio &&
                               !NoteRunLock::holder(NoteRunLock::keyOfRecording(*audio));
        if (!always.contains(*status) && !stalled && !abandoned) continue;
        // A transcription that failed with this speech setup would fail the
        // same way again, and a cloud transcription would be paid again: it
        // is tried once more when the setup changes. One that failed in a way
        // that passes is tried at later starts, a few times, further apart.
        if (*status == QLatin1String("transcription failed")) {
            if (const auto wait = waiting.constFind(entry.filePath()); wait != waiting.constEnd()) {
                if (wait->until)
                    Log::line(QStringLiteral("%1 failed in a way that may pass; tried again at a start after %2")
                                  .arg(entry.fileName(), wait->until->toUTC().toString(Qt::ISODate)));
                else
                    Log::line(QStringLiteral("%1 failed with this speech setup; not retried until it changes").arg(entry.fileName()));
                continue;
            }
        }
        if (!audioValue) continue;
        if (stalled) {
            CaptureJournal::append(QStringLiteral("stalled-note"), {{QStringLiteral("note"), entry.fileName()},
                                                                    {QStringLiteral("status"), *status},
                                                                    {QStringLiteral("ageHours"), qint64(age / 3600)}});
        }
        if (!audio || !QFileInfo::exists(*audio)) continue;
        list.push_back(Reprocess{entry.filePath(), *audio, CallPipeline::transcriptSection(text).has_value(), *status});
    }
    return list;
}

QString CaptureController::reprocessLine(const Reprocess& item) {
    const QString name = QFileInfo(item.notePath).fileName();
    if (item.status.endsWith(QLatin1String(" failed"))) return QStringLiteral("reprocessing failed call %1").arg(name);
    return QStringLiteral("finishing unprocessed call %1 (status %2)").arg(name, item.status);
}

void CaptureController::reprocessFailedCalls() {
    const QPointer<CaptureController> self(this);
    const auto gone = m_gone;
    const auto root = m_services.root;
    const auto toMain = m_services.toMain;
    const Clock* clock = m_services.clock;
    CallPipelineRuns* const pipeline = m_services.pipeline;
    const auto delay = m_services.timing.reprocessDelay;
    const QString owner = Owner::name();
    const auto run = [=] {
        if (gone->load()) return;
        try {
            CallFailures().prune();
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("call failures could not be pruned: ") + QString::fromUtf8(error.what()));
        }
        const QString libraryRoot = root();
        for (const Reprocess& item : reprocessList(libraryRoot, clock->now())) {
            if (gone->load()) return;
            CallPipelineRuns* const runner = pipeline ? pipeline : CallPipelineRuns::registered();
            if (!runner) {
                Log::line(QStringLiteral("no call pipeline in this build; reprocessing waits"));
                return;
            }
            Log::line(reprocessLine(item));
            toMain([self] {
                if (!self) return;
                self->m_pipelineRuns += 1;
                self->publish();
            });
            if (item.analyzeOnly) runner->analyzeOnly(item.notePath, libraryRoot, owner, CallRunOrigin::Reprocessing);
            else runner->process(item.notePath, item.audioPath, libraryRoot, owner, std::nullopt, CallRunOrigin::Reprocessing);
            toMain([self] {
                if (!self) return;
                self->m_pipelineRuns -= 1;
                self->publish();
            });
        }
    };
    // The wait is a timer on this thread, which a controller that goes takes
    // with it, rather than a worker waking every few milliseconds to look.
    QTimer::singleShot(delay, this, [run] { backgroundPool().start(run); });
}
