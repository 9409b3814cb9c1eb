#pragma once

#include <QString>
#include <chrono>

// The call pipeline's debounced rewrite of a note's summary. The pipeline
// implements it and registers itself; the proposal actions ask it for a
// rewrite after a confirmed name. A request for a note that already has one
// pending replaces it, so quick decisions cost one rewrite.
class SummaryRegeneration {
public:
    virtual ~SummaryRegeneration() = default;

    // Returns at once and reports no failure.
    virtual void scheduleSummaryRegeneration(const QString& notePath, const QString& root,
                                             const QString& ownerName, std::chrono::milliseconds debounce) = 0;

    // The registered pipeline; none until the program registers it. Not owned.
    static SummaryRegeneration* shared();
    static void setShared(SummaryRegeneration* pipeline);
};
