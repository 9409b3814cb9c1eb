#include "PipelineCallRuns.h"

#include "CallProcessing.h"
#include "CallerApps.h"

namespace {

CallRunOutcome pipelineOutcomeOf(const CallProcessing::Outcome& outcome) {
    return {outcome.notePath, outcome.status, outcome.failure};
}

}  // namespace

CallProcessing::Services PipelineCallRuns::liveServices() {
    CallProcessing::Services services = CallProcessing::Services::live();
    services.callerRank = [](const QString& label) { return CallerApps::rank(label); };
    return services;
}

std::unique_ptr<CallProcessing> PipelineCallRuns::liveProcessing() { return std::make_unique<CallProcessing>(liveServices()); }

void PipelineCallRuns::process(const QString& notePath, const QString& audioPath, const QString& root,
                               const QString& ownerName, const std::optional<QString>& forceLanguage, CallRunOrigin origin) {
    m_runs.process(notePath, audioPath, root, ownerName, forceLanguage, origin).waitForFinished();
}

CallRunOutcome PipelineCallRuns::analyzeOnly(const QString& notePath, const QString& root, const QString& ownerName,
                                             CallRunOrigin origin) {
    return pipelineOutcomeOf(m_runs.analyzeOnly(notePath, root, ownerName, origin).result());
}

CallRunOutcome PipelineCallRuns::retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                                              const std::optional<QString>& language, CallRunOrigin origin) {
    return pipelineOutcomeOf(m_runs.retranscribe(notePath, root, ownerName, language, origin).result());
}
