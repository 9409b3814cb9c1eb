#pragma once

#include <QString>
#include <functional>

// The owner's decision on a proposed speaker name.
enum class ProposalDecision { Confirm, Dismiss };

// The one entry point through which the views apply a proposal decision: the
// matching note edit with the live voice memory, then, for a confirmation, a
// debounced summary rewrite. Stateless.
namespace ProposalActions {

inline constexpr char decidedElsewhereName[] = "com.quillory.app.ProposalDecidedElsewhere";
inline constexpr int summaryDebounceSeconds = 10;

using RerunAction = std::function<void(const QString& notePath)>;

// Hands the note to the registered pipeline from a pool thread and returns at
// once; the pipeline folds quick requests for one note into one rewrite.
void queueSummaryRerun(const QString& notePath);

// True when a summary rewrite was queued (every successful confirmation),
// false for a dismissal. Rethrows a failed edit, and then queues nothing.
// Callers post the notice below themselves (the note list does, the reading
// pane does not).
bool apply(ProposalDecision decision, const QString& notePath, const QString& id, const QString& name,
           const QString& root, const RerunAction& rerun = queueSummaryRerun);

// Emits ProposalNotices::decidedElsewhere for the note.
void postDecidedElsewhere(const QString& notePath);

}  // namespace ProposalActions
