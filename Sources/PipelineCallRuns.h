#pragma once

#include "CallPipelineRuns.h"
#include "CallProcessing.h"

#include <memory>


// Capture's and the command-line jobs' view of the call processing runs:
// each call waits for its run to end.
class PipelineCallRuns : public CallPipelineRuns {
public:
    explicit PipelineCallRuns(CallProcessing& runs) : m_runs(runs) {}

    // The program's own processing services and runs, with the caller ranking of capture.
    static CallProcessing::Services liveServices();
    static std::unique_ptr<CallProcessing> liveProcessing();

    void process(const QString& notePath, const QString& audioPath, const QString& root, const QString& ownerName,
                 const std::optional<QString>& forceLanguage, CallRunOrigin origin) override;
    CallRunOutcome analyzeOnly(const QString& notePath, const QString& root, const QString& ownerName,
                               CallRunOrigin origin) override;
    CallRunOutcome retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                                const std::optional<QString>& language, CallRunOrigin origin) override;

private:
    CallProcessing& m_runs;
};
