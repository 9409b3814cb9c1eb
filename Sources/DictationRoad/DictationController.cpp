#include "DictationController.h"

#include "AIEngineError.h"
#include "CaptureJournal.h"
#include "CaretPaster.h"
#include "DictationHotkey.h"
#include "DictationRecords.h"
#include "Env.h"
#include "LaunchMode.h"
#include "Log.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"
#include "Settings.h"
#include "ShownText.h"
#include "ShadowCompare.h"
#include "SpeechProbes.h"
#include "SpeechServerError.h"
#include "TranscriptionTimeout.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <utility>

// One captured dictation on its way from the recorder to the records.
struct DictationController::Take {
    std::vector<float> samples;
    std::shared_ptr<DictationSpeech::WarmUpRun> warmUp;
    bool cleanupEnabled = true;
    QElapsedTimer sinceRelease;
    double seconds = 0;
    std::optional<QString> micName;
    // Filled off the GUI thread.
    std::exception_ptr failure;
    DictationSpeech::Recognised recognised;
    std::optional<DictationSpeech::WarmUpTimings> warm;
    QString redecoded;  // the recognised text after the non-Latin re-decode
    QString raw;
    DictationCleanup::DictationResult result;
    qint64 asrMs = 0;
    qint64 prepMs = 0;
};

static qint64 dictationMs(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1000000; }

DictationController::Services DictationController::Services::standard(const QStringList& arguments, bool principal) {
    Services s;
    s.makeRecorder = [](std::optional<uint32_t> device) { return std::make_unique<DictationRecorder>(device); };
    s.makeHUD = [] { return std::make_unique<DictationHUD>(); };
    s.chooseMic = [] { return DictationMicSelector::currentChoice(Settings::standard()); };
    s.warmUp = [] { DictationCleanup::warmUp(CleanupEngine::current(Env::process(), Settings::standard())); };
    s.speech = std::make_shared<TranscriberSpeech>();
    s.clean = [](const QString& raw, CleanupEngine::Value engine) {
        return DictationCleanup::cleanDictation(raw, engine, QuilloryPaths::root());
    };
    s.applyMishearings = [](const QString& text) { return QuilloryConfig::applyMishearings(text); };
    s.engine = [] { return CleanupEngine::current(Env::process(), Settings::standard()); };
    s.shadow = [](const std::vector<float>& samples, const QString& stem, const QString& liveEngine,
                  const QString& liveText, qint64 msLive) {
        ShadowCompare::dictation(samples, stem, liveEngine, liveText, msLive,
                                 ShadowCompare::isEnabled(Settings::standard()));
    };
    s.paste = [](const QString& text) { CaretPaster::paste(text); };
    s.snapshotClipboard = [] { CaretPaster::shared().snapshotNow(); };
    s.libraryRoot = [] { return QuilloryPaths::root(); };
    s.audioDir = [] { return QuilloryPaths::audioDir(); };
    s.journal = [](const QString& event, const QJsonObject& fields) { CaptureJournal::append(event, fields); };
    s.armAtStart = principal;
    s.launchArguments = arguments;
    s.exitProcess = [](int status) {
        std::fflush(stdout);
        QCoreApplication::exit(status);
    };
    return s;
}

DictationController::DictationController(Services services, QObject* parent)
    : DictationControlling(parent), m_s(std::move(services)),
      m_ducker(m_s.ducker ? *m_s.ducker : AudioDucker::shared()), m_micRetry(new QTimer(this)),
      m_dismiss(new QTimer(this)), m_keysUp(new QTimer(this)) {
    m_pool.setMaxThreadCount(1);
    m_micRetry->setSingleShot(true);
    m_dismiss->setSingleShot(true);
    m_keysUp->setInterval(20);
    connect(m_keysUp, &QTimer::timeout, this, [this] {
        if (!m_waitingTake) {
            m_keysUp->stop();
            return;
        }
        const bool down = m_s.hotkeyKeysDown && m_s.hotkeyKeysDown();
        if (down && m_keysUpWait.elapsed() < m_s.keysUpLimit.count()) return;
        m_keysUp->stop();
        if (down) Log::line(QStringLiteral("dictation hot key still held, pasting anyway"));
        pasteTake(std::exchange(m_waitingTake, nullptr));
    });
    connect(m_micRetry, &QTimer::timeout, this, [this] {
        if (m_micRetryAction) m_micRetryAction();
    });
    connect(m_dismiss, &QTimer::timeout, this, [this] {
        if (m_hud && m_hud->current() && m_dismissCheck && m_dismissCheck(*m_hud->current())) {
            m_hud->dismiss();
            m_hud.reset();
        }
    });
    m_cleanupEnabled = Settings::standard().boolean(QStringLiteral("dictationCleanup"), true);
    if (LaunchMode::isDeepLink(m_s.launchArguments) && m_s.launchArguments.contains(QStringLiteral("-showHUD")))
        QTimer::singleShot(500, this, &DictationController::showPreview);
    if (m_s.useHotkey) {
        m_hotkey = new DictationHotkey(this);
        QPointer<DictationController> self(this);
        m_hotkey->onHoldStart = [self] { if (self) self->holdStarted(); };
        m_hotkey->onHoldEnd = [self] { if (self) self->holdEnded(); };
        m_hotkey->onLatch = [self] { if (self) self->latchRequested(); };
        m_hotkey->onToggle = [self] { if (self) self->toggled(); };
        m_hotkey->onPasteLast = [self] { if (self) self->repaste(); };
        if (!m_s.hotkeyKeysDown) m_s.hotkeyKeysDown = [self] { return self && self->m_hotkey->holdKeysDown(); };
    }
    if (m_s.armAtStart) {
        armHotkey(false);
        if (!m_hotkeyActive) {
            m_armPoller = new QTimer(this);
            connect(m_armPoller, &QTimer::timeout, this, [this] {
                if (m_hotkeyActive) return;
                armHotkey(false);
                if (m_hotkeyActive) {
                    m_armPoller->stop();
                    Log::line(QStringLiteral("dictation hotkey armed after grant"));
                }
            });
            m_armPoller->start(3000);
        }
    }
}

DictationController::~DictationController() {
    m_pool.waitForDone();
    m_ducker.restoreNow();
}

void DictationController::setCleanupEnabled(bool on) {
    m_cleanupEnabled = on;
    Settings::standard().set(QStringLiteral("dictationCleanup"), on);
    emit changed();
}

void DictationController::armHotkey(bool promptForPermission) {
    if (!m_hotkey) return;
    if (DictationHotkey::accessibilityGranted(promptForPermission)) {
        m_hotkeyActive = m_hotkey->start();
        Log::line(QStringLiteral("event tap armed: %1").arg(m_hotkeyActive ? QStringLiteral("yes") : QStringLiteral("no")));
    } else {
        m_hotkeyActive = false;
        // Why global keys cannot work here, once per reason: the arming timer
        // asks again every three seconds.
        const QString reason = X11KeyTap::unavailableReason().value_or(QString());
        if (reason != m_unarmedReason) Log::line(QStringLiteral("event tap unavailable (%1)").arg(reason));
        m_unarmedReason = reason;
    }
    emit changed();
}

void DictationController::restoreDucking() {
    m_ducking = false;
    m_ducker.restoreNow();
}

DictationHUDPresenting& DictationController::panel() {
    if (!m_hud) m_hud = m_s.makeHUD();
    return *m_hud;
}

void DictationController::holdStarted() {
    if (m_listening && m_latched) {
        m_latched = false;
        m_suppressNextEnd = true;
        endDictation();
    } else {
        beginDictation();
    }
}

void DictationController::holdEnded() {
    if (m_suppressNextEnd) {
        m_suppressNextEnd = false;
        return;
    }
    if (!m_latched) endDictation();
}

void DictationController::toggled() {
    if (m_listening) {
        m_latched = false;
        endDictation();
    } else {
        m_latched = true;
        beginDictation();
    }
}

void DictationController::latchRequested() {
    if (!m_listening) return;
    m_latched = true;
    if (m_hud) m_hud->show(DictationHUDState::listening(m_activeMicName));
}

void DictationController::repaste() {
    if (!m_lastText) {
        Log::line(QStringLiteral("repaste requested but no dictation stored yet"));
        return;
    }
    Log::line(QStringLiteral("repasting last dictation (%1 chars)").arg(m_lastText->size()));
    m_s.paste(*m_lastText);
}

void DictationController::beginDictation() {
    if (m_processing && !m_listening) {
        // One dictation at a time: say so instead of dropping the press unseen.
        Log::line(QStringLiteral("dictation press refused: the last dictation is still being transcribed"));
        m_dismiss->stop();
        panel().show(DictationHUDState::stillProcessing());
        journalOutcome(QStringLiteral("refused"), {{QStringLiteral("reason"), QStringLiteral("processing")}});
        return;
    }
    if (m_listening) return;
    m_wantsDictation = true;
    if (m_cleanupEnabled && m_s.warmUp) m_s.warmUp();
    m_asrWarmUp = m_s.speech ? m_s.speech->warmUp() : nullptr;
    m_micRetry->stop();
    attemptMicStart(3);
}

void DictationController::attemptMicStart(int retriesLeft) {
    if (m_listening || m_processing || !m_wantsDictation) return;
    try {
        const std::optional<QString> name = startChosenRecorder();
        m_activeMicName = name;
        m_listening = true;
        m_ducker.begin(m_recorder ? m_recorder->sourceName() : QString());
        m_ducking = true;
        m_dismiss->stop();
        if (m_s.snapshotClipboard) m_s.snapshotClipboard();
        panel().show(DictationHUDState::listening(m_activeMicName));
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("dictation mic start failed: %1").arg(QString::fromUtf8(error.what())));
        showMicUnavailable();
        if (retriesLeft < 1) {
            m_latched = false;
            m_wantsDictation = false;
            return;
        }
        m_micRetryAction = [this, retriesLeft] { attemptMicStart(retriesLeft - 1); };
        m_micRetry->start(m_s.micRetryDelay);
    }
}

std::optional<QString> DictationController::startChosenRecorder() {
    const DictationMicSelector::Choice choice = m_s.chooseMic ? m_s.chooseMic() : DictationMicSelector::Choice();
    if (choice.kind == DictationMicSelector::Choice::Kind::BuiltIn) {
        try {
            auto recorder = m_s.makeRecorder(choice.id);
            recorder->start();
            m_recorder = std::move(recorder);
            return choice.name;
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("built-in mic reroute failed (%1), using the system default")
                          .arg(QString::fromUtf8(error.what())));
        }
    }
    auto recorder = m_s.makeRecorder(std::nullopt);
    recorder->start();
    m_recorder = std::move(recorder);
    return std::nullopt;
}

void DictationController::scheduleDismiss(std::function<bool(const DictationHUDState&)> stillShown,
                                          std::chrono::milliseconds after) {
    m_dismissCheck = std::move(stillShown);
    m_dismiss->start(after);
}

void DictationController::journalOutcome(const QString& outcome, QJsonObject fields) {
    if (!m_s.journal) return;
    fields.insert(QStringLiteral("outcome"), outcome);
    m_s.journal(QStringLiteral("dictation"), fields);
}

void DictationController::showMicUnavailable() {
    panel().show(DictationHUDState::micError());
    scheduleDismiss([](const DictationHUDState& s) { return s.kind == DictationHUDState::Kind::MicError; });
}

void DictationController::showNothingHeard(const std::optional<QString>& micName, float peak) {
    const DictationHUDState state = DictationHUDState::nothingHeard(micName, peak);
    panel().show(state);
    scheduleDismiss([state](const DictationHUDState& s) { return s == state; });
}

void DictationController::endDucking() {
    if (!m_ducking) return;
    m_ducking = false;
    m_ducker.end();
}

void DictationController::endDictation() {
    m_wantsDictation = false;
    m_micRetry->stop();
    if (m_listening && m_recorder) {
        m_listening = false;
        auto take = std::make_shared<Take>();
        take->micName = m_activeMicName;
        m_activeMicName.reset();
        if (m_asrWarmUp) m_asrWarmUp->stop();
        take->warmUp = std::move(m_asrWarmUp);
        take->sinceRelease.start();
        take->samples = m_recorder->finish();
        m_recorder.reset();
        take->seconds = double(take->samples.size()) / 16000.0;
        if (take->samples.size() <= shortestSamples) {
            endDucking();
            if (m_hud) m_hud->dismiss();
            m_hud.reset();
            journalOutcome(QStringLiteral("too-short"), {{QStringLiteral("samples"), qint64(take->samples.size())}});
            return;
        }
        m_processing = true;
        if (m_hud) m_hud->show(DictationHUDState::processing());
        Log::line(QStringLiteral("dictation captured %1s, transcribing").arg(take->seconds, 0, 'f', 1));
        take->cleanupEnabled = m_cleanupEnabled;
        runTake(std::move(take));
        return;
    }
    if (m_processing) return;
    m_latched = false;
    m_ducking = false;
    if (m_asrWarmUp) m_asrWarmUp->stop();
    m_asrWarmUp.reset();
    m_ducker.restoreNow();
    if (m_hud && !(m_hud->current() && m_hud->current()->kind == DictationHUDState::Kind::MicError)) {
        m_hud->dismiss();
        m_hud.reset();
    }
}

void DictationController::runTake(std::shared_ptr<Take> take) {
    const CleanupEngine::Value engine = take->cleanupEnabled && m_s.engine ? m_s.engine() : CleanupEngine::Off;
    auto speech = m_s.speech;
    auto clean = m_s.clean;
    auto mishearings = m_s.applyMishearings;
    QPointer<DictationController> self(this);
    m_pool.start([take, engine, speech, clean, mishearings, self] {
        const QDateTime decodeStart = QDateTime::currentDateTimeUtc();
        QElapsedTimer asr;
        asr.start();
        try {
            if (!speech) throw QuilloryError(QStringLiteral("speech recognition is not part of this build"));
            take->recognised = speech->transcribe(take->samples);
            take->asrMs = dictationMs(asr);
            if (take->warmUp) take->warm = take->warmUp->journalTimings(decodeStart);
            if (!take->recognised.text.isEmpty()) {
                QElapsedTimer prep;
                prep.start();
                QString text = take->recognised.text;
                if (speech->redecodeNeeded(text)) text = speech->redecode(text, take->samples);
                take->redecoded = text;
                take->raw = mishearings ? mishearings(text) : text;
                take->result = clean(take->raw, engine);
                take->prepMs = dictationMs(prep) - take->result.ms;
            }
        } catch (...) {
            take->failure = std::current_exception();
            take->asrMs = dictationMs(asr);
        }
        QMetaObject::invokeMethod(
            self, [self, take] { if (self) self->finishTake(take); }, Qt::QueuedConnection);
    });
}

QString DictationController::failureCause(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SpeechServerError& e) {
        if (e.kind() == SpeechServerError::Kind::TimedOut) return QStringLiteral("over the time limit");
        if (e.kind() == SpeechServerError::Kind::SlowToStart) return QStringLiteral("the speech server was too slow to start");
        return QStringLiteral("no answer on port %1").arg(e.port());
    } catch (const TranscriptionTimeout&) {
        return QStringLiteral("over the time limit");
    } catch (const TranscriptionCancelled&) {
        return QStringLiteral("transcription cancelled");
    } catch (const AIEngineError& e) {
        if (e.kind() == AIEngineError::Kind::BadResponse || e.detail().contains(QStringLiteral("refused")))
            return QStringLiteral("the speech server refused");
        return QStringLiteral("no speech server is set up");
    } catch (...) {
        return QStringLiteral("recognition failed");
    }
}

void DictationController::finishTake(std::shared_ptr<Take> take) {
    if (take->failure) {
        keepFailedTake(std::move(take));
        return;
    }
    if (take->recognised.text.isEmpty()) {
        float peak = 0;
        for (const float v : take->samples) peak = std::max(peak, std::fabs(v));
        std::optional<QString> name = take->micName;
        if (!name) name = DictationMicSelector::defaultInputName();
        Log::line(QStringLiteral("dictation transcript empty, peak level %1 via %2, nothing pasted")
                      .arg(double(peak), 0, 'f', 4)
                      .arg(name.value_or(QStringLiteral("default input"))));
        showNothingHeard(name, peak);
        journalOutcome(QStringLiteral("nothing-heard"), {{QStringLiteral("engine"), take->recognised.engine},
                                                         {QStringLiteral("asr_ms"), take->asrMs},
                                                         {QStringLiteral("seconds"), take->seconds},
                                                         {QStringLiteral("peak"), double(peak)}});
        closeTake();
        emit dictationFinished(false);
        return;
    }
    pasteWhenKeysUp(std::move(take));
}

// What was said is kept even when it could not be recognised: the audio and
// an entry in the month's note, as a pasted dictation is filed.
void DictationController::keepFailedTake(std::shared_ptr<Take> take) {
    const QString sentence = SpeechProbes::errorText(take->failure);
    const QString cause = failureCause(take->failure);
    Log::line(QStringLiteral("dictation failed: %1").arg(sentence));
    const DictationHUDState state = DictationHUDState::failed(cause);
    m_dismiss->stop();
    panel().show(state);
    scheduleDismiss([state](const DictationHUDState& s) { return s == state; }, std::chrono::milliseconds(5000));
    QJsonObject row{{QStringLiteral("reason"), sentence.left(300)},
                    {QStringLiteral("cause"), cause},
                    {QStringLiteral("asr_ms"), take->asrMs},
                    {QStringLiteral("seconds"), take->seconds}};
    const QString root = m_s.libraryRoot ? m_s.libraryRoot() : QString();
    const QString audioDir = m_s.audioDir ? m_s.audioDir() : QString();
    if (root.isEmpty()) {
        journalOutcome(QStringLiteral("failed"), row);
        closeTake();
        emit dictationFinished(false);
        return;
    }
    QPointer<DictationController> self(this);
    m_pool.start([take, cause, row, root, audioDir, self]() mutable {
        const QDateTime now = QDateTime::currentDateTime();
        const auto audio = DictationRecords::saveDictationAudio(take->samples, audioDir, now);
        if (audio) row.insert(QStringLiteral("audio"), *audio);
        try {
            const QString note = DictationRecords::fileAsVoiceNote(
                QStringLiteral("Not transcribed (%1).").arg(cause), take->seconds, root, now, audio, audioDir);
            row.insert(QStringLiteral("note"), QFileInfo(note).fileName());
            Log::line(QStringLiteral("failed dictation kept in %1").arg(QFileInfo(note).fileName()));
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("dictation filing failed: %1").arg(QString::fromUtf8(error.what())));
        }
        QMetaObject::invokeMethod(
            self,
            [self, row] {
                if (!self) return;
                self->journalOutcome(QStringLiteral("failed"), row);
                self->closeTake();
                emit self->dictationFinished(false);
            },
            Qt::QueuedConnection);
    });
}

// A paste while the hot key is down goes to this program's key grab, not to
// the front application: wait for the release first.
void DictationController::pasteWhenKeysUp(std::shared_ptr<Take> take) {
    if (!(m_s.hotkeyKeysDown && m_s.hotkeyKeysDown())) {
        pasteTake(std::move(take));
        return;
    }
    Log::line(QStringLiteral("dictation waits for the hot key's release to paste"));
    m_waitingTake = std::move(take);
    m_keysUpWait.start();
    m_keysUp->start();
}

void DictationController::pasteTake(std::shared_ptr<Take> take) {
    const QString text = take->result.text;
    QElapsedTimer pasteTimer;
    pasteTimer.start();
    m_s.paste(text);
    const qint64 pasteMs = dictationMs(pasteTimer);
    const qint64 totalMs = dictationMs(take->sinceRelease);
    if (m_s.journal) {
        QJsonObject row = cleanupJournalRow(take->result, take->raw.size(), text.size(), take->asrMs, totalMs,
                                            take->prepMs, pasteMs, take->recognised.gate, take->warm);
        // Every stage that changed the text, in the order they ran.
        QJsonArray changedBy;
        if (take->redecoded != take->recognised.text) changedBy.append(QStringLiteral("redecode"));
        if (take->raw != take->redecoded) changedBy.append(QStringLiteral("mishearings"));
        if (take->result.prepassChanges > 0) changedBy.append(QStringLiteral("prepass"));
        if (take->result.outcome.kind == DictationCleanup::Outcome::Kind::Cleaned) changedBy.append(QStringLiteral("cleanup"));
        if (take->result.numbersFormatted) changedBy.append(QStringLiteral("numbers"));
        row.insert(QStringLiteral("changed_by"), changedBy);
        m_s.journal(QStringLiteral("dictation-cleanup"), row);
    }
    m_lastText = text;
    Log::line(QStringLiteral("dictation pasted %1 chars").arg(text.size()));
    const QString root = m_s.libraryRoot ? m_s.libraryRoot() : QString();
    const QString audioDir = m_s.audioDir ? m_s.audioDir() : QString();
    if (root.isEmpty()) {
        closeTake();
        emit dictationFinished(true);
        return;
    }
    QPointer<DictationController> self(this);
    m_pool.start([take, text, root, audioDir, self, shadow = m_s.shadow] {
        const QDateTime now = QDateTime::currentDateTime();
        const auto audio = DictationRecords::saveDictationAudio(take->samples, audioDir, now);
        try {
            const QString note = DictationRecords::fileAsVoiceNote(text, take->seconds, root, QDateTime::currentDateTime(),
                                                                   audio, audioDir);
            Log::line(QStringLiteral("dictation filed as %1").arg(QFileInfo(note).fileName()));
            if (shadow)
                shadow(take->samples, audio ? QFileInfo(*audio).fileName() : QFileInfo(note).completeBaseName(),
                       take->recognised.engine, take->recognised.text, take->asrMs);
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("dictation filing failed: %1").arg(QString::fromUtf8(error.what())));
        }
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (!self) return;
                self->closeTake();
                emit self->dictationFinished(true);
            },
            Qt::QueuedConnection);
    });
}

void DictationController::closeTake() {
    m_processing = false;
    endDucking();
    if (m_hud && m_hud->current() && m_hud->current()->kind == DictationHUDState::Kind::Processing) {
        m_hud->dismiss();
        m_hud.reset();
    }
}

QJsonObject DictationController::cleanupJournalRow(const DictationCleanup::DictationResult& result, qint64 charsRaw,
                                                   qint64 charsOut, qint64 asrMs, qint64 totalMs, qint64 prepMs,
                                                   qint64 pasteMs, const std::optional<QString>& gate,
                                                   const std::optional<DictationSpeech::WarmUpTimings>& warm) {
    QJsonObject row{{QStringLiteral("engine"), result.engine},
                    {QStringLiteral("ms"), result.ms},
                    {QStringLiteral("asr_ms"), asrMs},
                    {QStringLiteral("total_ms"), totalMs},
                    {QStringLiteral("prep_ms"), prepMs},
                    {QStringLiteral("paste_ms"), pasteMs},
                    {QStringLiteral("outcome"), result.outcome.caseName()},
                    {QStringLiteral("chars_raw"), charsRaw},
                    {QStringLiteral("chars_out"), charsOut},
                    {QStringLiteral("prepass"), result.prepassChanges}};
    if (result.rejectionReason) row.insert(QStringLiteral("reason"), *result.rejectionReason);
    if (gate) row.insert(QStringLiteral("asr_gate"), *gate);
    if (warm) {
        row.insert(QStringLiteral("warm_ms"), warm->warmMs);
        row.insert(QStringLiteral("warm_lead_ms"), warm->warmLeadMs);
        row.insert(QStringLiteral("warm_count"), warm->warmCount);
    }
    if (result.model) row.insert(QStringLiteral("model"), *result.model);
    if (result.usd) {
        const double scaled = *result.usd * 1e6;
        row.insert(QStringLiteral("usd"), (scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5)) / 1e6);
    }
    return row;
}

void DictationController::showPreview() {
    const auto state = previewState(m_s.launchArguments);
    if (!state) return;
    panel().show(*state);
    const auto path = previewPicturePath(m_s.launchArguments);
    if (!path) return;
    QTimer::singleShot(500, this, [this, path = *path] {
        auto* hud = dynamic_cast<DictationHUD*>(m_hud.get());
        const bool written = hud && writePanelPicture(*hud, path);
        std::printf("%s\n", written ? qPrintable(QStringLiteral("HUD-PNG: ") + ShownText::escapedControls(path)) : "HUD-PNG-FAILED");
        std::fflush(stdout);
        if (m_s.exitProcess) m_s.exitProcess(written ? 0 : 1);
    });
}

#include "moc_DictationController.cpp"
