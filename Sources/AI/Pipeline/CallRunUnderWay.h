#pragma once

#include "QuilloryError.h"

#include <QString>

#include <optional>

// Who asked for a run of a call note: capture for a call just filed, the
// start for a call left unfinished, the owner from the reading pane, or a
// command-line job.
enum class CallRunOrigin { FirstRun, Reprocessing, Rerun, CommandLine };

// A run of a call note under way: asked for, waiting for its turn or
// working. A note has one at a time, whoever asks.
struct CallRunUnderWay {
    CallRunOrigin origin = CallRunOrigin::Rerun;
    bool transcribes = true;  // false: it analyses the note's transcript again
    bool elsewhere = false;   // another Quillory process runs it
    // Which run it is, in every process that looks at it: another run of the
    // same kind is not this one. Empty where nothing says.
    QString id = {};
    bool operator==(const CallRunUnderWay&) const = default;

    // "its first run", "a re-run", ... with " in another Quillory process"
    // where that is news (a run started from the command line always is),
    // in words the owner knows.
    QString who() const;
    static QString originName(CallRunOrigin origin);
    static std::optional<CallRunOrigin> originNamed(const QString& name);
    // A new run's id, unique across processes.
    static QString newId();
    // The same run: by id where both have one, else by what each says of itself.
    bool sameRun(const CallRunUnderWay& other) const;
};

// A run refused because another run of the same note is under way.
class CallRunRefused : public QuilloryError {
public:
    explicit CallRunRefused(const CallRunUnderWay& run);
    CallRunUnderWay run;
};
