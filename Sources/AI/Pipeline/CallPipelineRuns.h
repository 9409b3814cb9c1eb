#pragma once

#include "CallRunUnderWay.h"

#include <QString>

#include <optional>

// Where a re-run left a note (empty when the note was gone by its turn or
// went during the run), how it ended ("analyzed", "analysis failed",
// "transcription failed", ...; a failed one also where the note could not
// take that status), and why it failed, when it did.
struct CallRunOutcome {
    QString notePath;
    QString status;
    QString failure = {};
    bool operator==(const CallRunOutcome&) const = default;
};

// The call pipeline's runs as capture and the command-line jobs reach them.
// Each call blocks until its run is over (callers run it off the GUI thread),
// binds the run's cost ledger itself and records failures in the note's
// status rather than throwing. `origin` says who asks: a run asked for while
// another of the note is under way is not run (see CallProcessing). The pipeline registers its implementation at
// start-up; without one, a filed call stays "recorded" until a later launch.
class CallPipelineRuns {
public:
    virtual ~CallPipelineRuns() = default;

    virtual void process(const QString& notePath, const QString& audioPath, const QString& root,
                         const QString& ownerName, const std::optional<QString>& forceLanguage, CallRunOrigin origin) = 0;
    virtual CallRunOutcome analyzeOnly(const QString& notePath, const QString& root, const QString& ownerName,
                                       CallRunOrigin origin) = 0;
    virtual CallRunOutcome retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                                        const std::optional<QString>& language, CallRunOrigin origin) = 0;

    // The process's implementation; null until one is registered. The
    // registered object must outlive every caller (register a static or the
    // application's own).
    static CallPipelineRuns* registered();
    static void registerImplementation(CallPipelineRuns* implementation);
};
