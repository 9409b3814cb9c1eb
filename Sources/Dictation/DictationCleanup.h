#pragma once

#include "CleanupEngine.h"
#include "CleanupGuard.h"

#include <QString>

#include <functional>
#include <optional>

// Turns the recognised text of one dictation into the pasted text: the rule
// pre-pass, at most one language-model engine whose answer must pass the
// guard, then spoken numbers as digits. Never fails: a failed, slow or
// refused engine leaves the pre-passed text.
namespace DictationCleanup {

struct Outcome {
    enum class Kind { Cleaned, Unchanged, Rejected, Unavailable };
    Kind kind = Kind::Unchanged;
    QString text;  // Cleaned only
    static Outcome cleaned(const QString& text) { return {Kind::Cleaned, text}; }
    static Outcome unchanged() { return {Kind::Unchanged, {}}; }
    static Outcome rejected() { return {Kind::Rejected, {}}; }
    static Outcome unavailable() { return {Kind::Unavailable, {}}; }
    // "cleaned", "unchanged", "rejected", "unavailable".
    QString caseName() const;
    bool operator==(const Outcome&) const = default;
};

struct OutcomeReport {
    Outcome outcome;
    std::optional<GuardReason> reason;
};

struct DictationResult {
    QString text;
    QString engine;
    qint64 ms = 0;
    Outcome outcome;
    int prepassChanges = 0;
    qint64 prepassMs = 0;
    std::optional<QString> rejectionReason;
    std::optional<QString> model;
    std::optional<double> usd;
};

// One engine run on the pre-passed text; blocking.
using EngineRun = std::function<DictationResult(const QString& prepassed, CleanupEngine::Value engine)>;

// The whole cleanup of one dictation, blocking (run it off the GUI thread).
// `root` is the library root for the owner's names.


// The guard and the comparison every engine ends with: `answer` against the
// engine's input.
OutcomeReport judge(const QString& input, const QString& answer, double minLengthRatio, bool deleteOnly,
                    const QString& rejectedLine, const QString& rewroteLine);

}  // namespace DictationCleanup
