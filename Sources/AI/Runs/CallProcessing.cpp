#include "CallProcessing.h"


#include "AIEngineError.h"
#include "AnalysisEngineChoice.h"
#include "AnalysisEngineFactory.h"
#include "AtomicFile.h"
#include "CallAnalyzer.h"
#include "CallCost.h"
#include "CaptureJournal.h"
#include "Completeness.h"
#include "Frontmatter.h"
#include "Log.h"
#include "NoteEditor.h"
#include "NoteFiles.h"
#include "NoteRunLock.h"
#include "NoteTrail.h"
#include "QuilloryPaths.h"
#include "OllamaEngine.h"
#include "ProcessQuit.h"
#include "ShadowCompare.h"
#include "TranscriptCleaner.h"
#include "VoiceGalleryRefresh.h"
#include "VoicePrintsFile.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

const QString kTranscription = QStringLiteral("transcription");
const QString kAnalysis = QStringLiteral("analysis");

QString runFileName(const QString& path) { return QFileInfo(path).fileName(); }

QString statusOf(const QString& notePath) {
    const auto text = AtomicFile::readText(notePath);
    return text ? Frontmatter::value(*text, QStringLiteral("status")).value_or(QString()) : QString();
}

QString statusUpdate(const QString& text, const QString& status) {
    if (text.isEmpty()) throw std::runtime_error("empty note");
    return Frontmatter::upsert(text, {{QStringLiteral("status"), status}});
}

// Read, change and write over the note in one step, wherever the owner
// renamed it; false when any of it failed. A note gone meanwhile is not
// written back.
bool rewriteNote(NoteTrail& note, const std::function<QString(const QString&)>& change) {
    try {
        note.rewrite([&](const QString& text) -> std::optional<QString> { return change(text); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The owner trashed the note, or moved it out of its folder, while its run
// went on.
bool noteGone(NoteTrail& note) { return !note.find(); }

// A run whose note is gone writes nothing more for it: no status, no
// failure, no voice prints; it ends as a run of no note.
CallProcessing::Outcome endedWithoutNote(const NoteTrail& note) {
    Log::line(QStringLiteral("%1 is gone; its run ends and writes nothing more for it").arg(runFileName(note.path())));
    return {};
}

// What the owner's edits made meanwhile kept out of a run that went
// through, in one sentence for the note's box; empty when nothing was.
QString unappliedSentence(const QStringList& stamps, const QStringList& others) {
    QStringList items;
    if (!stamps.isEmpty())
        items << (stamps.size() == 1 ? QStringLiteral("the cleaning of the turn at %1") : QStringLiteral("the cleaning of the turns at %1"))
                     .arg(stamps.join(QStringLiteral(", ")));
    items << others;
    if (items.isEmpty()) return {};
    return QStringLiteral("You changed the Conversation while this run worked, and your version was kept. Not applied: %1.")
        .arg(items.join(QStringLiteral("; ")));
}

double speechMinutesOfNote(const QString& text) {
    const auto duration = Frontmatter::value(text, QStringLiteral("duration"));
    const auto seconds = duration ? Completeness::durationSeconds(*duration) : std::nullopt;
    return seconds.value_or(0) / 60.0;
}

bool hasTurnText(const std::optional<QString>& section) { return section && !section->trimmed().isEmpty(); }

class StageFailure : public std::runtime_error {
public:
    StageFailure(QString stageName, const QString& reason, CallFailures::Cause why = CallFailures::Cause::Other)
        : std::runtime_error(reason.toStdString()), stage(std::move(stageName)), cause(why) {}
    // An engine's or a service's error, judged by its type while it is at hand.
    StageFailure(QString stageName, const std::exception& error)
        : std::runtime_error(CallFailures::sentenceOf(error, stageOf(stageName)).toStdString()), stage(std::move(stageName)) {
        const CallFailures::Failure judged = CallFailures::of(error, stageOf(stage));
        cause = judged.cause;
        passes = judged.passes;
    }
    static CallFailures::Stage stageOf(const QString& stageName) {
        return stageName == kAnalysis ? CallFailures::Stage::Analysis : CallFailures::Stage::Transcription;
    }
    QString stage;
    CallFailures::Cause cause = CallFailures::Cause::Other;
    bool passes = false;
};

// Whether the run so far paid for anything in the cloud: before the analysis,
// that is a cloud transcription.
bool runPaid() {
    const std::shared_ptr<CostLedger> ledger = CallCost::current();
    if (!ledger) return false;
    const CostLedger::Snapshot spent = ledger->snapshot();
    return spent.priced + spent.unpriced > 0;
}

std::atomic<CallProcessing*> registeredCallProcessing{nullptr};

// A run that got through: the note, under its old and its new name, has no
// failure to tell of any more.
void forgetFailure(const QString& notePath, const QString& finalPath) {
    try {
        const CallFailures failures;
        failures.clear(notePath);
        if (finalPath != notePath) failures.clear(finalPath);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("call failures could not be updated: ") + QString::fromUtf8(error.what()));
    }
}

// What the owner's edits kept out of a run that went through, for its box.
void keepUnapplied(const QString& notePath, const QString& sentence) {
    if (sentence.isEmpty()) return;
    try {
        CallFailures().recordUnapplied(notePath, sentence);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("call failures could not be updated: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace

CallProcessing* CallProcessing::instance() { return registeredCallProcessing.load(std::memory_order_acquire); }

void CallProcessing::setInstance(CallProcessing* processing) {
    registeredCallProcessing.store(processing, std::memory_order_release);
}

class CallProcessing::NoteClaim {
public:
    NoteClaim(CallProcessing& owner, QString path, quint64 ticket) : m_owner(owner), m_path(std::move(path)) {
        m_owner.waitForTurn(m_path, ticket);
    }
    ~NoteClaim() { m_owner.endTurn(m_path); }
    NoteClaim(const NoteClaim&) = delete;
    NoteClaim& operator=(const NoteClaim&) = delete;

private:
    CallProcessing& m_owner;
    QString m_path;
};

CallProcessing::Services CallProcessing::Services::live() {
    Services s;
    s.transcribe = [](const QString& audioPath, const std::optional<QString>& forceLanguage) {
        CallPipeline& pipeline = CallPipeline::shared();
        // The transcription keeps its speech engines on the pipeline's executor.
        QFuture<CallPipeline::Transcription> done =
            pipeline.run([&pipeline, audioPath, forceLanguage] { return pipeline.transcribe(audioPath, forceLanguage); });
        return done.result();
    };
    s.clean = [](const QString& notePath, const QString& root) -> std::optional<Cleaned> {
        // The cleaner picks its own engine; an engine out of reach leaves the turns raw.
        if (auto result = TranscriptCleaner::run(notePath, root))
            return Cleaned{std::move(result->conversation), std::move(result->unapplied)};
        return std::nullopt;
    };
    s.engine = [](double minutes) { return AnalysisEngineFactory::engine(minutes, Env::process(), Settings::standard()); };
    s.analysisIsLocal = [] {
        return AnalysisEngineChoice::current(Env::process(), Settings::standard()) == AnalysisEngineChoice::Ollama;
    };
    s.warmUp = &OllamaEngine::warmUp;
    s.callerRank = [](const QString&) { return 0; };
    s.speechShadow = [](const QString& audioPath, const std::optional<QString>& forceLanguage,
                        const CallPipeline::Transcription& transcription, qint64 msLive) {
        ShadowCompare::callASR(audioPath, forceLanguage, ShadowCompare::liveEngine(transcription.attribution),
                               transcription.turns, msLive, ShadowCompare::isEnabled(Settings::standard()));
    };
    s.analysisShadow = &ShadowCompare::scheduleShadowAnalysis;
    s.voiceEnv = &VoiceMemory::Env::live;
    return s;
}

CallProcessing::CallProcessing(Services services, QObject* parent) : QObject(parent), m_services(std::move(services)) {
    m_pool.setMaxThreadCount(4);
}

CallProcessing::~CallProcessing() {
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        for (const PendingRegen& pending : std::as_const(m_pending)) delete pending.timer;
        m_pending.clear();
    }
    m_pool.waitForDone();
}

quint64 CallProcessing::takeTicket(const QString& path) {
    std::lock_guard<std::mutex> lock(m_claimMutex);
    return m_nextTicket[path]++;
}

void CallProcessing::waitForTurn(const QString& path, quint64 ticket) {
    std::unique_lock<std::mutex> lock(m_claimMutex);
    m_claimFreed.wait(lock, [&] { return m_serving.value(path, 0) == ticket; });
}

void CallProcessing::endTurn(const QString& path) {
    {
        std::lock_guard<std::mutex> lock(m_claimMutex);
        ++m_serving[path];
    }
    m_claimFreed.notify_all();
}

QString CallProcessing::currentPath(const QString& path) const {
    std::lock_guard<std::mutex> lock(m_claimMutex);
    QString at = path;
    for (int hops = 0; hops < 64 && m_movedTo.contains(at); ++hops) at = m_movedTo.value(at);
    return at;
}

void CallProcessing::noteRenamed(const QString& from, const QString& to) {
    if (from == to || to.isEmpty()) return;
    std::lock_guard<std::mutex> lock(m_claimMutex);
    m_movedTo.insert(from, to);
    m_movedTo.remove(to);
}

void CallProcessing::waitForIdle() { m_pool.waitForDone(); }

bool CallProcessing::isAmbient(int rank, int ownerWords, int othersWords, double speechMinutes) {
    if (rank > 1 || othersWords >= 300 || ownerWords >= 2000) return false;
    const double scale = std::max(speechMinutes / 7.0, 1.0);
    return othersWords < 30 * scale && ownerWords < 80 * scale;
}

bool CallProcessing::holdsTranscript(const QString& noteText) {
    const QStringList lines = noteText.split(QLatin1Char('\n'));
    const qsizetype heading = lines.indexOf(QStringLiteral("## Conversation"));
    if (heading < 0) return false;
    for (qsizetype i = heading + 1; i < lines.size() && !lines[i].startsWith(QStringLiteral("## ")); ++i) {
        if (lines[i].startsWith(QStringLiteral("**"))) return true;
    }
    return false;
}

class CallProcessing::RunHold {
public:
    RunHold(CallProcessing& owner, QString key) : m_owner(owner), m_key(std::move(key)) {}
    ~RunHold() { m_owner.endRun(m_key); }
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;

private:
    CallProcessing& m_owner;
    QString m_key;
};

std::optional<CallRunUnderWay> CallProcessing::claimRun(const RunRequest& request, bool* waitsElsewhere) {
    *waitsElsewhere = false;
    {
        std::lock_guard<std::mutex> lock(m_claimMutex);
        if (const auto it = m_underWay.constFind(request.key); it != m_underWay.constEnd()) return it->run;
        auto held = std::make_shared<NoteRunLock>(request.key);
        if (!held->tryTake(request.run)) {
            const CallRunUnderWay other = NoteRunLock::holder(request.key).value_or(CallRunUnderWay{CallRunOrigin::Rerun, true, true});
            // A command-line job asked for this run by name: it runs once the other has ended.
            if (request.run.origin != CallRunOrigin::CommandLine) return other;
            *waitsElsewhere = true;
        }
        m_underWay.insert(request.key, RunEntry{request.run, std::move(held)});
    }
    QMetaObject::invokeMethod(this, [this] { emit runsUnderWayChanged(); }, Qt::QueuedConnection);
    return std::nullopt;
}

bool CallProcessing::waitForOtherProcess(const QString& notePath, const RunRequest& request) {
    std::shared_ptr<NoteRunLock> held;
    {
        std::lock_guard<std::mutex> lock(m_claimMutex);
        held = m_underWay.value(request.key).lock;
    }
    if (!held) return true;
    const std::optional<CallRunUnderWay> other = NoteRunLock::holder(request.key);
    Log::line(QStringLiteral("%1: %2 is under way; this run waits for it to end")
                  .arg(runFileName(notePath), other.value_or(CallRunUnderWay{CallRunOrigin::Rerun, true, true}).who()));
    // No event tells of a lock let go in another process: it is asked again a few times a second.
    for (;;) {
        if (held->tryTake(request.run)) return true;
        if (ProcessQuit::begun()) return false;
        QThread::msleep(200);
    }
}

std::optional<QString> CallProcessing::noteNow(const QString& notePath, const RunRequest& request) {
    return NoteTrail(notePath, request.root, request.key).find();
}

void CallProcessing::endRun(const QString& key) {
    {
        std::lock_guard<std::mutex> lock(m_claimMutex);
        if (const auto it = m_underWay.find(key); it != m_underWay.end()) {
            if (it->lock) it->lock->release();
            m_underWay.erase(it);
        }
    }
    QMetaObject::invokeMethod(this, [this] { emit runsUnderWayChanged(); }, Qt::QueuedConnection);
}

std::optional<CallRunUnderWay> CallProcessing::runUnderWay(const QString& notePath, const QString& root, QString* left) const {
    if (left) left->clear();
    const QString key = NoteRunLock::keyOf(notePath, root);
    {
        std::lock_guard<std::mutex> lock(m_claimMutex);
        if (const auto it = m_underWay.constFind(key); it != m_underWay.constEnd()) return it->run;
    }
    return NoteRunLock::holder(key, left);
}

QFuture<CallProcessing::Outcome> CallProcessing::startRun(const QString& notePath, const RunRequest& asked,
                                                          std::function<Outcome(const QString& path)> body) {
    // Every look at the note, here or in another process, knows this run from another.
    RunRequest request = asked;
    request.run.id = CallRunUnderWay::newId();
    bool waitsElsewhere = false;
    if (const std::optional<CallRunUnderWay> other = claimRun(request, &waitsElsewhere)) {
        // A second run would do the same work again, at the same cost.
        Log::line(QStringLiteral("%1 not run again: %2 is under way").arg(runFileName(notePath), other->who()));
        return QtFuture::makeReadyFuture(Outcome{notePath, statusOf(notePath), other});
    }
    const quint64 ticket = takeTicket(notePath);
    return QtConcurrent::run(&m_pool, [this, notePath, request, ticket, waitsElsewhere, body = std::move(body)] {
        const RunHold hold(*this, request.key);
        QString asked = notePath;
        if (waitsElsewhere) {
            // A quit ends the wait, and the run is not made.
            if (!waitForOtherProcess(notePath, request))
                return Outcome{notePath, statusOf(notePath), NoteRunLock::holder(request.key)};
            // The other run may have renamed the note, or trashed it.
            const std::optional<QString> found = noteNow(notePath, request);
            if (!found) {
                Log::line(QStringLiteral("%1 is gone after the other run; this run has nothing to run").arg(runFileName(notePath)));
                return Outcome{};
            }
            asked = *found;
        }
        NoteClaim claim(*this, notePath, ticket);
        const QString path = currentPath(asked);
        const Outcome outcome = body(path);
        noteRenamed(path, outcome.notePath);
        return outcome;
    });
}

QFuture<CallProcessing::Outcome> CallProcessing::process(const QString& notePath, const QString& audioPath,
                                                         const QString& root, const QString& ownerName,
                                                         const std::optional<QString>& forceLanguage, CallRunOrigin origin) {
    const RunRequest request{NoteRunLock::keyOfRecording(audioPath), {origin, true, false}, root};
    return startRun(notePath, request, [=, this](const QString& path) {
        NoteTrail note(path, root, request.key);
        Outcome outcome;
        CallCost::track(path, [&] { outcome = runProcess(note, audioPath, root, ownerName, forceLanguage, Road::firstRun); });
        return outcome;
    });
}

QFuture<CallProcessing::Outcome> CallProcessing::retranscribe(const QString& notePath, const QString& root,
                                                              const QString& ownerName,
                                                              const std::optional<QString>& language, CallRunOrigin origin) {
    const RunRequest request{NoteRunLock::keyOf(notePath, root), {origin, true, false}, root};
    return startRun(notePath, request, [=, this](const QString& path) {
        NoteTrail note(path, root, request.key);
        return runRetranscribe(note, root, ownerName, language);
    });
}

QFuture<CallProcessing::Outcome> CallProcessing::regenerate(const QString& notePath, const QString& root,
                                                            const QString& ownerName) {
    const bool transcribes = !hasTurnText(CallPipeline::transcriptSection(AtomicFile::readText(notePath).value_or(QString())));
    const RunRequest request{NoteRunLock::keyOf(notePath, root), {CallRunOrigin::Rerun, transcribes, false}, root};
    return startRun(notePath, request, [=, this](const QString& path) {
        NoteTrail note(path, root, request.key);
        return runRegenerate(note, root, ownerName);
    });
}

QFuture<CallProcessing::Outcome> CallProcessing::analyzeOnly(const QString& notePath, const QString& root,
                                                             const QString& ownerName, CallRunOrigin origin) {
    const RunRequest request{NoteRunLock::keyOf(notePath, root), {origin, false, false}, root};
    return startRun(notePath, request, [=, this](const QString& path) {
        NoteTrail note(path, root, request.key);
        Outcome outcome;
        CallCost::track(path, [&] { outcome = runAnalyzeOnly(note, root, ownerName); });
        return outcome;
    });
}

std::optional<CallProcessing::Outcome> CallProcessing::refusedAsProtected(NoteTrail& note, const QString& stage) {
    const std::optional<QString> why = AtomicFile::protection(note.path());
    if (!why) return std::nullopt;
    return failed(note, stage, QStringLiteral("The note was not rewritten: %1.").arg(*why));
}

CallProcessing::Outcome CallProcessing::runRetranscribe(NoteTrail& note, const QString& root, const QString& ownerName,
                                                        const std::optional<QString>& language) {
    const auto text = note.read();
    const auto audio = text ? Frontmatter::value(*text, QStringLiteral("audio")) : std::nullopt;
    if (!audio || audio->isEmpty()) return {note.path(), text ? statusOf(note.path()) : QString()};
    if (const auto refused = refusedAsProtected(note, kTranscription)) return *refused;
    const auto audioPath = QuilloryPaths::audioURL(*audio, root);
    // The body stays until the new transcript replaces it: only the status
    // says a new run is on its way.
    try {
        note.rewrite([](const QString& t) -> std::optional<QString> { return statusUpdate(t, QStringLiteral("recorded")); });
        CallPipeline::signalNotesChanged();
    } catch (const AtomicFile::Gone&) {
        return endedWithoutNote(note);
    } catch (const std::exception& error) {
        // A note that cannot be written is not transcribed for nothing.
        return failed(note, kTranscription, QString::fromUtf8(error.what()));
    }
    if (!audioPath) return failed(note, kTranscription, QStringLiteral("the recording lies outside the library and the recordings folder"));
    Outcome outcome;
    CallCost::track(note.path(), [&] { outcome = runProcess(note, *audioPath, root, ownerName, language, Road::rerun); });
    return outcome;
}

CallProcessing::Outcome CallProcessing::runRegenerate(NoteTrail& note, const QString& root, const QString& ownerName) {
    const QString text = note.read().value_or(QString());
    if (hasTurnText(CallPipeline::transcriptSection(text))) {
        Outcome outcome;
        CallCost::track(note.path(), [&] { outcome = runAnalyzeOnly(note, root, ownerName); });
        return outcome;
    }
    // No transcript, or an empty Conversation heading: transcribe again, so
    // the new turns replace the empty section.
    return runRetranscribe(note, root, ownerName, std::nullopt);
}

CallProcessing::Outcome CallProcessing::leftForNextStart(NoteTrail& note, const QString& stage) {
    // "recorded" is transcribed again, "transcribed" analysed again.
    const QString status = stage == kAnalysis ? QStringLiteral("transcribed") : QStringLiteral("recorded");
    Log::line(QStringLiteral("quitting: %1 is left %2 for the next start").arg(runFileName(note.path()), status));
    rewriteNote(note, [&](const QString& t) { return statusUpdate(t, status); });
    CallPipeline::signalNotesChanged();
    return {note.path(), statusOf(note.path())};
}

CallProcessing::Outcome CallProcessing::failed(NoteTrail& note, const QString& stage, const QString& reason,
                                               CallFailures::Cause cause, bool passes) {
    if (noteGone(note)) return endedWithoutNote(note);
    if (ProcessQuit::begun()) return leftForNextStart(note, stage);
    const QString notePath = note.path();
    Log::line(QStringLiteral("pipeline failed for %1 (%2): %3").arg(runFileName(notePath), stage, reason));
    const QString status = stage == kAnalysis ? QStringLiteral("analysis failed") : QStringLiteral("transcription failed");
    // A note that cannot take its status (one the owner protects, a folder
    // that cannot be written) still says why in its box, from the record.
    const bool written = rewriteNote(note, [&](const QString& t) { return statusUpdate(t, status); });
    CallFailures::Failure failure;
    try {
        failure.cause = cause;
        failure.stage = stage == kAnalysis ? CallFailures::Stage::Analysis : CallFailures::Stage::Transcription;
        failure.sentence = CallFailures::shownSentence(reason);
        failure.passes = passes;
        failure.billed = failure.stage == CallFailures::Stage::Transcription && runPaid();
        failure.statusUnwritten = !written;
        CallFailures().record(note.path(), failure);
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("the failure of %1 could not be kept: %2").arg(runFileName(note.path()), QString::fromUtf8(error.what())));
    }
    CallPipeline::signalNotesChanged();
    // How the run ended, also where the note could not be told.
    return {note.path(), written ? statusOf(note.path()) : status, std::nullopt, CallFailures::shownSentence(reason)};
}

QString CallProcessing::analyzeWithRetry(NoteTrail& note, const QString& transcript, const QString& taken,
                                         const QString& root, const QString& ownerName, double speechMinutes,
                                         qint64* elapsedMs, QStringList* unapplied) {
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<AIEngine> engine;
    CallAnalyzer::Analysed result;
    try {
        engine = m_services.engine(speechMinutes);
        result = CallAnalyzer::analyze(note, transcript, *engine, root, ownerName, taken);
    } catch (const std::exception& first) {
        if (noteGone(note)) throw StageFailure(kAnalysis, first);
        // Written over by nobody: a protected note stays so for the retry too.
        if (dynamic_cast<const AtomicFile::Protected*>(&first)) throw StageFailure(kAnalysis, first);
        Log::line(QStringLiteral("analysis retry for %1: %2").arg(runFileName(note.path()), QString::fromUtf8(first.what())));
        try {
            if (!engine) engine = m_services.engine(speechMinutes);
            result = CallAnalyzer::analyze(note, transcript, *engine, root, ownerName, taken);
        } catch (const std::exception& second) {
            throw StageFailure(kAnalysis, second);
        }
    }
    *elapsedMs = clock.elapsed();
    *unapplied += result.unapplied;
    return result.notePath;
}

CallProcessing::Outcome CallProcessing::runProcess(NoteTrail& note, const QString& audioPath, const QString& root,
                                                   const QString& ownerName, const std::optional<QString>& forceLanguage,
                                                   Road road) {
    const QString startedAt = note.path();
    const QString noteName = runFileName(startedAt);
    const QString audioName = runFileName(audioPath);
    if (const auto refused = refusedAsProtected(note, kTranscription)) return *refused;
    // The conversation as the run found it: one the owner changes while the
    // call is transcribed again stays theirs.
    const std::optional<QString> found = note.read();
    const QString foundConversation = found ? CallPipeline::transcriptSection(*found).value_or(QString()) : QString();
    try {
        note.rewrite([](const QString& t) -> std::optional<QString> { return statusUpdate(t, QStringLiteral("transcribing")); });
        CallPipeline::signalNotesChanged();
    } catch (const AtomicFile::Gone&) {
        return endedWithoutNote(note);
    } catch (const std::exception& error) {
        // A note that cannot be written is not transcribed for nothing.
        return failed(note, kTranscription, QString::fromUtf8(error.what()));
    }

    try {
        if (m_services.analysisIsLocal()) m_services.warmUp();

        QElapsedTimer clock;
        clock.start();
        CallPipeline::Transcription transcription;
        try {
            transcription = m_services.transcribe(audioPath, forceLanguage);
        } catch (const std::exception& error) {
            throw StageFailure(kTranscription, error);
        }
        const qint64 msLive = clock.elapsed();
        const Completeness::Coverage& coverage = transcription.coverage;
        const qint64 speechSeconds = qint64(coverage.speechSeconds);

        if (transcription.turns.empty() && coverage.judged()) {
            Log::line(QStringLiteral("ASR returned nothing over %1s of speech in %2").arg(QString::number(coverage.speechSeconds, 'f', 0), audioName));
            CaptureJournal::append(QStringLiteral("transcript-empty"), {{QStringLiteral("note"), noteName},
                                                                         {QStringLiteral("audio"), audioName},
                                                                         {QStringLiteral("speechSeconds"), speechSeconds}});
            throw StageFailure(kTranscription, QString::fromUtf8(AIEngineError::notConfigured(
                QStringLiteral("transcription returned no turns over %1s of speech").arg(speechSeconds)).what()));
        }

        const std::optional<QString> read = note.read();
        // A note trashed meanwhile is not taken for an unknown caller's empty one and discarded.
        if (!read && noteGone(note)) throw StageFailure(kTranscription, QStringLiteral("the note is gone"));
        const QString before = read.value_or(QString());
        if (road == Road::rerun && transcription.turns.empty() && hasTurnText(CallPipeline::transcriptSection(before)))
            throw StageFailure(kTranscription, QStringLiteral("the new transcription found no turns; the note keeps its transcript"));

        const CallPipeline::WordCounts words = CallPipeline::channelWordCounts(transcription.turns);
        const QString label = Frontmatter::value(before, QStringLiteral("label")).value_or(QString());
        const double speechMinutes = coverage.speechSeconds / 60.0;
        if (isAmbient(m_services.callerRank(label), words.owner, words.others, speechMinutes)) {
            // Only a fresh recording is thrown away; a note the owner kept stays.
            if (road == Road::rerun)
                throw StageFailure(kTranscription, QStringLiteral("the recording sounds like no call (owner %1 words, others %2); the note is kept")
                                                       .arg(words.owner).arg(words.others));
            CaptureJournal::append(QStringLiteral("discarded-ambient"), {{QStringLiteral("note"), noteName},
                                                                         {QStringLiteral("ownerWords"), words.owner},
                                                                         {QStringLiteral("othersWords"), words.others}});
            try {
                NoteEditor::trash(note.path(), root);
            } catch (const std::exception&) {
                // A note left behind is picked up again at the next start;
                // the index still follows the recording that did move.
                NoteEditor::rebuildIndex(root);
            }
            Log::line(QStringLiteral("discarded ambient recording %1 to Trash (owner %2 words, others %3)")
                          .arg(noteName).arg(words.owner).arg(words.others));
            CallPipeline::signalNotesChanged();
            return {QString(), QStringLiteral("discarded")};
        }

        const QString rendered = CallPipeline::transcriptMarkdown(transcription.turns);
        if (coverage.partial()) {
            const double share = coverage.fraction();
            Log::line(QStringLiteral("transcript covers %1% of the speech in %2").arg(QString::number(share * 100, 'f', 0), audioName));
            CaptureJournal::append(QStringLiteral("transcript-incomplete"),
                                   {{QStringLiteral("note"), noteName},
                                    {QStringLiteral("audio"), audioName},
                                    {QStringLiteral("coverage"), std::round(share * 100) / 100},
                                    {QStringLiteral("speechSeconds"), speechSeconds},
                                    {QStringLiteral("coveredSeconds"), qint64(coverage.coveredSeconds)}});
        }

        // Step by step on the note as it is when written.
        const std::optional<QString> notice =
            coverage.partial() ? std::optional<QString>(CallPipeline::coverageNotice(coverage)) : std::nullopt;
        bool ownersKept = false;
        const auto withTranscript = [&](QString text) -> std::optional<QString> {
            ownersKept = false;
            QList<Frontmatter::Update> updates{{QStringLiteral("status"), QStringLiteral("transcribed")}};
            if (road == Road::rerun &&
                CallPipeline::transcriptSection(text).value_or(QString()).trimmed() != foundConversation.trimmed()) {
                // The owner changed the conversation while the call was
                // transcribed again: theirs stays, and the analysis runs on it.
                ownersKept = true;
                return Frontmatter::upsert(text, updates);
            }
            updates.append({QStringLiteral("attribution"), CallPipeline::rawValue(transcription.attribution)});
            if (coverage.judged())
                updates.append({QStringLiteral("transcript"), coverage.partial() ? QStringLiteral("partial") : QStringLiteral("complete")});
            if (road == Road::rerun) {
                text = CallPipeline::withNewTranscript(Frontmatter::remove(text, {QStringLiteral("cleanup")}), rendered, notice);
                return Frontmatter::upsert(text, updates);
            }
            text = Frontmatter::upsert(text, updates);
            text = CallPipeline::withTranscript(text, rendered, notice);
            if (!rendered.isEmpty() && !holdsTranscript(text))
                throw StageFailure(kTranscription, QStringLiteral("the note holds \"## Conversation\" outside a Conversation section, so the transcript has no place"));
            return text;
        };
        std::optional<QString> written;
        try {
            written = note.rewrite(withTranscript);
        } catch (const StageFailure&) {
            throw;
        } catch (const std::exception& error) {
            throw StageFailure(kTranscription, QString::fromUtf8(error.what()));
        }
        CallPipeline::signalNotesChanged();
        QStringList unapplied;
        if (ownersKept) unapplied << QStringLiteral("the new transcript (Re-transcribe makes it again)");

        const std::optional<VoiceMemory::Env> env = m_services.voiceEnv();
        if (transcription.voices) {
            // A call trashed since its transcript was written gets no prints.
            if (noteGone(note)) throw StageFailure(kTranscription, QStringLiteral("the note is gone"));
            const QString dir = env ? env->transcriptsDir : QuilloryPaths::rawTranscriptDir();
            const VoiceGalleryRefresh::Places places{root, dir, env ? env->galleryURL : QString(), env ? env->journal : std::nullopt};
            // The gallery's prints of the call follow their voices from the sidecar the new one replaces.
            const std::optional<VoiceGalleryMove> unkept =
                env ? VoiceGalleryRefresh::beforeRerun(places, audioPath, *transcription.voices, before) : std::nullopt;
            VoicePrints::persist(*transcription.voices, dir);
            if (env) VoiceGalleryRefresh::followRerun(places, transcription.voices->audio, unkept);
        }

        m_services.speechShadow(audioPath, forceLanguage, transcription, msLive);

        const std::optional<Cleaned> cleaned = m_services.clean(note.path(), root);
        // What the analysis reads is what the note holds now: the cleaned
        // turns, the new transcript, or the owner's own.
        const QString inNote = written ? CallPipeline::transcriptSection(*written).value_or(QString()) : QString();
        const QString analysed = cleaned ? cleaned->conversation : ownersKept ? inNote : rendered;
        // The conversation as the run left it in the note: one the owner
        // changes from now on is theirs.
        const QString taken = cleaned ? cleaned->conversation : inNote;
        QStringList stamps = cleaned ? cleaned->unapplied : QStringList();
        CallPipeline::signalNotesChanged();

        qint64 analysisMs = 0;
        const QString finalPath = analyzeWithRetry(note, analysed, taken, root, ownerName, speechMinutes, &analysisMs, &unapplied);
        CallCost::noteMoved(finalPath);
        m_services.analysisShadow(finalPath, analysed, root, ownerName, speechMinutes, analysisMs);
        VoiceMemory::proposeAfterAnalysis(finalPath, transcription.voices, env);
        Log::line(QStringLiteral("pipeline complete for %1").arg(noteName));
        forgetFailure(startedAt, finalPath);
        keepUnapplied(finalPath, unappliedSentence(stamps, unapplied));
        CallPipeline::signalNotesChanged();
        return {finalPath, statusOf(finalPath)};
    } catch (const StageFailure& failure) {
        return failed(note, failure.stage, QString::fromUtf8(failure.what()), failure.cause, failure.passes);
    } catch (const std::exception& error) {
        return failed(note, kTranscription, QString::fromUtf8(error.what()));
    }
}

CallProcessing::Outcome CallProcessing::runAnalyzeOnly(NoteTrail& note, const QString& root, const QString& ownerName) {
    const QString startedAt = note.path();
    if (const auto refused = refusedAsProtected(note, kAnalysis)) return *refused;
    const auto text = note.read();
    if (!text) {
        if (noteGone(note)) return endedWithoutNote(note);
        // Not a run that went through with nothing to do.
        return failed(note, kAnalysis, QStringLiteral("The note could not be read as UTF-8 text."));
    }
    const auto section = CallPipeline::transcriptSection(*text);
    if (!section) {
        CallPipeline::signalNotesChanged();
        return {note.path(), statusOf(note.path())};
    }
    const double minutes = speechMinutesOfNote(*text);
    const QString& transcript = *section;  // the coverage notice, when there is one, is part of it
    qint64 analysisMs = 0;
    QString finalPath;
    QStringList unapplied;
    try {
        finalPath = analyzeWithRetry(note, transcript, transcript, root, ownerName, minutes, &analysisMs, &unapplied);
    } catch (const StageFailure& failure) {
        return failed(note, kAnalysis, QString::fromUtf8(failure.what()), failure.cause, failure.passes);
    }
    CallCost::noteMoved(finalPath);
    m_services.analysisShadow(finalPath, transcript, root, ownerName, minutes, analysisMs);
    VoiceMemory::proposeAfterAnalysis(finalPath, std::nullopt, m_services.voiceEnv());
    Log::line(QStringLiteral("pipeline complete for %1").arg(runFileName(startedAt)));
    forgetFailure(startedAt, finalPath);
    keepUnapplied(finalPath, unappliedSentence({}, unapplied));
    CallPipeline::signalNotesChanged();
    return {finalPath, statusOf(finalPath)};
}

void CallProcessing::scheduleSummaryRegeneration(const QString& notePath, const QString& root, const QString& ownerName,
                                                 std::chrono::milliseconds debounce) {
    const QString path = notePath;
    auto schedule = [this, path, root, ownerName, debounce] {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        PendingRegen& pending = m_pending[path];
        if (!pending.timer) {
            pending.timer = new QTimer(this);
            pending.timer->setSingleShot(true);
            pending.timer->setTimerType(Qt::PreciseTimer);
            connect(pending.timer, &QTimer::timeout, this, [this, path] { debounceFired(path); });
        }
        pending.root = root;
        pending.ownerName = ownerName;
        pending.timer->start(debounce);
    };
    {
        // Visible as pending from the moment the request returns.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        if (!m_pending.contains(path)) m_pending.insert(path, PendingRegen{});
    }
    QMetaObject::invokeMethod(this, schedule, Qt::AutoConnection);
    QMetaObject::invokeMethod(this, [this, path] { emit summaryRegenState(path, true); }, Qt::QueuedConnection);
}

bool CallProcessing::isSummaryRegenPending(const QString& notePath) const {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pending.contains(notePath);
}

void CallProcessing::debounceFired(const QString& path) {
    PendingRegen pending;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        pending = m_pending.take(path);
    }
    if (pending.timer) pending.timer->deleteLater();
    const quint64 ticket = takeTicket(path);
    m_pool.start([this, path, pending, ticket] {
        {
            NoteClaim claim(*this, path, ticket);
            const QString now = currentPath(path);
            CallCost::track(now, [&] { runSummaryRegenerationBody(now, pending.root, pending.ownerName); });
        }
        CallPipeline::signalNotesChanged();
        QMetaObject::invokeMethod(this, [this, path] { emit summaryRegenState(path, false); }, Qt::QueuedConnection);
    });
}

void CallProcessing::runSummaryRegenerationBody(const QString& notePath, const QString& root, const QString& ownerName) {
    const auto text = AtomicFile::readText(notePath);
    const auto section = text ? CallPipeline::transcriptSection(*text) : std::nullopt;
    if (!section) {
        CaptureJournal::append(QStringLiteral("summary-regen-failed"), {{QStringLiteral("note"), runFileName(notePath)},
                                                                        {QStringLiteral("reason"), QStringLiteral("note or transcript gone")}});
        return;
    }
    try {
        const auto engine = m_services.engine(speechMinutesOfNote(*text));
        CallAnalyzer::regenerateSummary(notePath, *section, *engine, root, ownerName);
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        Log::line(QStringLiteral("summary regeneration failed for %1: %2").arg(runFileName(notePath), reason));
        CaptureJournal::append(QStringLiteral("summary-regen-failed"),
                               {{QStringLiteral("note"), runFileName(notePath)}, {QStringLiteral("reason"), reason}});
    }
}

#include "moc_CallProcessing.cpp"
