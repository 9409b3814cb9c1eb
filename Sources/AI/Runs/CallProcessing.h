#pragma once

#include "CallFailures.h"
#include "AIEngine.h"
#include "CallPipeline.h"
#include "CallRunUnderWay.h"
#include "SummaryRegeneration.h"
#include "VoiceMemory.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NoteRunLock;
class NoteTrail;
class QTimer;

// Turns a filed call recording into a finished call note: transcript,
// voice prints, cleanup, analysis and speaker proposals, every failure kept
// in the note's `status`. Also the re-runs of a note (re-transcription,
// regeneration, re-analysis) and the debounced summary rewrite after a
// speaker rename.
//
// Runs work on the object's own thread pool, never on the caller's thread.
// A note has one run under way at a time, whoever asks for it (capture, the
// start, the reading pane, a command-line job in another process): a second
// request is refused while the first is asked for, waits or works, except a
// command-line job's, which waits for a run of another process to end and
// then runs the note where that run left it (nothing, when it is gone). A
// summary rewrite takes its turn between runs rather than being refused.
// Every write re-reads the note first and swaps its change in only over the
// note as it read it (an editor's save just before is read and built on),
// so an owner's edit made during a long step is kept; a run changes only
// what is its own (the fields it sets, the summary, the commitments and the
// conversation's turns, the last only where the owner left them as the run
// found them). A note the owner renamed meanwhile is followed by its
// recording; one the owner trashed is not written back, and its run ends
// writing nothing more for it (no status, failure or voice prints). A note
// the owner protects (read-only, another user's, in a folder that cannot
// be written) is not rewritten at all: its run fails, and its failure
// record says why. The object lives on the
// thread that made it (the GUI thread in the app), where the debounce timers
// run and `summaryRegenState` and `runsUnderWayChanged` are emitted.
class CallProcessing : public QObject, public SummaryRegeneration {
    Q_OBJECT
public:
    // Where a run left the note: its path (a new one after the analysis
    // renamed it; empty when the recording was discarded, or when the note
    // was gone during the run, with no status then) and its `status`.
    struct Outcome {
        QString notePath;
        QString status;
        // The run that was under way when this one was asked for, which is
        // therefore not run.
        std::optional<CallRunUnderWay> refusedBy = std::nullopt;
        // Why the run failed, as its failure record keeps it; empty when it
        // did not. `status` is then the failed one, also where the note (one
        // the owner protects) could not be told.
        QString failure = {};
        bool operator==(const Outcome&) const = default;
    };

    // What the transcript cleaner left in the note: its conversation now,
    // and the stamps of the turns whose cleaning the owner's edits kept out.
    struct Cleaned {
        QString conversation;
        QStringList unapplied = {};
    };

    struct Services {
        // The recording's transcription; throws on failure.
        std::function<CallPipeline::Transcription(const QString& audioPath, const std::optional<QString>& forceLanguage)>
            transcribe;
        // Cleans the note's transcript in place; the conversation the note
        // holds then, or none to analyse the uncleaned turns.
        std::function<std::optional<Cleaned>(const QString& notePath, const QString& root)> clean;
        // The analysis engine for a call of this many speech minutes; throws
        // AIEngineError when none is configured.
        std::function<std::unique_ptr<AIEngine>(double speechMinutes)> engine;
        // Whether the analysis runs on the local model server, and its warm-up.
        std::function<bool()> analysisIsLocal;
        std::function<void()> warmUp;
        // 0 unknown caller, 1 browser, 2 a calling application (from the note's `label`).
        std::function<int(const QString& label)> callerRank;
        // Second-engine comparisons started after a run; they must return at once.
        std::function<void(const QString& audioPath, const std::optional<QString>& forceLanguage,
                           const CallPipeline::Transcription&, qint64 msLive)>
            speechShadow;
        std::function<void(const QString& notePath, const QString& transcript, const QString& root,
                           const QString& ownerName, double speechMinutes, qint64 msLive)>
            analysisShadow;
        // Where the voice prints and the gallery live; none switches proposals off.
        std::function<std::optional<VoiceMemory::Env>()> voiceEnv;

        // The program's own services: the pipeline's transcription, the
        // transcript cleaner, the local model's warm-up, the configured
        // analysis engine and the shadow comparisons. Every caller is ranked
        // unknown; the app hands in capture's ranking.
        static Services live();
    };

    explicit CallProcessing(Services services, QObject* parent = nullptr);
    ~CallProcessing() override;

    // The first run of a freshly filed recording (may discard it as ambient);
    // the start runs it for a call left unfinished.
    QFuture<Outcome> process(const QString& notePath, const QString& audioPath, const QString& root,
                             const QString& ownerName, const std::optional<QString>& forceLanguage = std::nullopt,
                             CallRunOrigin origin = CallRunOrigin::FirstRun);
    // Transcribes again from the note's `audio`; the note keeps its body
    // until the new transcript is written. No `audio`: nothing happens.
    QFuture<Outcome> retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                                  const std::optional<QString>& language = std::nullopt,
                                  CallRunOrigin origin = CallRunOrigin::Rerun);
    // Re-analyses a note with a transcript, re-transcribes one without.
    QFuture<Outcome> regenerate(const QString& notePath, const QString& root, const QString& ownerName);
    QFuture<Outcome> analyzeOnly(const QString& notePath, const QString& root, const QString& ownerName,
                                 CallRunOrigin origin = CallRunOrigin::Rerun);

    // The note's run under way, in this process or another; none when none
    // is, and then `left` is the id of a run a killed process left it in
    // (NoteRunLock::holder).
    std::optional<CallRunUnderWay> runUnderWay(const QString& notePath, const QString& root, QString* left = nullptr) const;

    void scheduleSummaryRegeneration(const QString& notePath, const QString& root, const QString& ownerName,
                                     std::chrono::milliseconds debounce) override;
    bool isSummaryRegenPending(const QString& notePath) const;

    // The program's instance, registered by the app (also as
    // `SummaryRegeneration::shared()`); none before that and in tests. Not owned.
    static CallProcessing* instance();
    static void setInstance(CallProcessing* processing);

    // Waits for every run and regeneration started so far.
    void waitForIdle();

    // Whether the note holds a transcript: a line exactly "## Conversation"
    // with turn lines in its section (not that text in the header).
    static bool holdsTranscript(const QString& noteText);
    static bool isAmbient(int rank, int ownerWords, int othersWords, double speechMinutes);

signals:
    // A summary rewrite was requested (true) or has finished (false).
    void summaryRegenState(const QString& path, bool pending);
    // A run was asked for, or one ended.
    void runsUnderWayChanged();

private:
    enum class Road { firstRun, rerun };
    struct RunFailure {
        QString stage;
        QString reason;
    };

    // Each follows its note by its recording when the owner renames it.
    Outcome runProcess(NoteTrail& note, const QString& audioPath, const QString& root, const QString& ownerName,
                       const std::optional<QString>& forceLanguage, Road road);
    Outcome runRetranscribe(NoteTrail& note, const QString& root, const QString& ownerName,
                            const std::optional<QString>& language);
    Outcome runAnalyzeOnly(NoteTrail& note, const QString& root, const QString& ownerName);
    Outcome runRegenerate(NoteTrail& note, const QString& root, const QString& ownerName);
    void runSummaryRegenerationBody(const QString& notePath, const QString& root, const QString& ownerName);
    // Analysis with one retry; the note's path afterwards. `taken` is the
    // conversation as the note held it when the transcript was made from it;
    // what the owner's edits since kept out of the analysis is added to
    // `unapplied`.
    QString analyzeWithRetry(NoteTrail& note, const QString& transcript, const QString& taken, const QString& root,
                             const QString& ownerName, double speechMinutes, qint64* elapsedMs, QStringList* unapplied);
    // A note the owner protects is not rewritten: its run fails at once.
    std::optional<Outcome> refusedAsProtected(NoteTrail& note, const QString& stage);
    Outcome failed(NoteTrail& note, const QString& stage, const QString& reason,
                   CallFailures::Cause cause = CallFailures::Cause::Other, bool passes = false);
    // A run ended by the quit: no failure, the note as the next start picks it up.
    Outcome leftForNextStart(NoteTrail& note, const QString& stage);
    void debounceFired(const QString& path);

    // A run asked for: the note's key (NoteRunLock::keyOf) and who runs it.
    // Refused when the note has a run under way here or in another process;
    // a command-line run waits for the other process's instead.
    struct RunRequest {
        QString key;
        CallRunUnderWay run;
        QString root;
    };
    QFuture<Outcome> startRun(const QString& notePath, const RunRequest& request,
                              std::function<Outcome(const QString& path)> body);
    std::optional<CallRunUnderWay> claimRun(const RunRequest& request, bool* waitsElsewhere);
    // False when the quit ended the wait.
    bool waitForOtherProcess(const QString& notePath, const RunRequest& request);
    // Where the note asked for lies after another process's run: the path
    // asked for, or the file of its folder known by the same key; none when
    // the note is gone.
    static std::optional<QString> noteNow(const QString& notePath, const RunRequest& request);
    void endRun(const QString& key);
    class RunHold;

    // Turns of whole runs and summary rewrites of one note, first come first
    // served: each takes its ticket when it is requested and starts when its
    // turn comes.
    class NoteClaim;
    quint64 takeTicket(const QString& path);
    void waitForTurn(const QString& path, quint64 ticket);
    void endTurn(const QString& path);
    // The note's path now, after the runs before this one renamed it.
    QString currentPath(const QString& path) const;
    void noteRenamed(const QString& from, const QString& to);

    Services m_services;
    QThreadPool m_pool;
    mutable std::mutex m_claimMutex;
    std::condition_variable m_claimFreed;
    QHash<QString, quint64> m_nextTicket;
    QHash<QString, quint64> m_serving;
    QHash<QString, QString> m_movedTo;
    struct RunEntry {
        CallRunUnderWay run;
        std::shared_ptr<NoteRunLock> lock;
    };
    QHash<QString, RunEntry> m_underWay;  // by the note's key

    struct PendingRegen {
        QTimer* timer = nullptr;
        QString root;
        QString ownerName;
    };
    mutable std::mutex m_pendingMutex;
    QHash<QString, PendingRegen> m_pending;  // touched on the object's thread; read under the mutex
};
