#include "PipelineCallReruns.h"

#include "ASREngineChoice.h"
#include "CallPipeline.h"
#include "CallProcessing.h"
#include "SpeechModelName.h"

PipelineCallReruns::PipelineCallReruns(CallProcessing& runs, QObject* parent)
    : CallReruns(parent), m_runs(runs), m_otherProcesses([this] { emit runsUnderWayChanged(); }) {
    connect(&m_runs, &CallProcessing::summaryRegenState, this, &CallReruns::summaryRegenState);
    connect(&m_runs, &CallProcessing::runsUnderWayChanged, this, &CallReruns::runsUnderWayChanged);
}

namespace {

QString movedTo(const QString& notePath, const CallProcessing::Outcome& outcome) {
    if (outcome.refusedBy) throw CallRunRefused(*outcome.refusedBy);
    return outcome.notePath.isEmpty() ? notePath : outcome.notePath;
}

}  // namespace

QString PipelineCallReruns::regenerate(const QString& notePath, const QString& root, const QString& ownerName) {
    // Called on a pool thread of the pane; the run works on its own pool.
    return movedTo(notePath, m_runs.regenerate(notePath, root, ownerName).result());
}

QString PipelineCallReruns::retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                                         const std::optional<QString>& language) {
    return movedTo(notePath, m_runs.retranscribe(notePath, root, ownerName, language).result());
}

std::optional<CallRunUnderWay> PipelineCallReruns::runUnderWay(const QString& notePath, const QString& root, QString* left) const {
    return m_runs.runUnderWay(notePath, root, left);
}

void PipelineCallReruns::scheduleSummaryRegeneration(const QString& notePath, const QString& root,
                                                     const QString& ownerName, std::chrono::milliseconds debounce) {
    m_runs.scheduleSummaryRegeneration(notePath, root, ownerName, debounce);
}

bool PipelineCallReruns::isSummaryRegenPending(const QString& notePath) { return m_runs.isSummaryRegenPending(notePath); }

std::optional<QString> PipelineCallReruns::callSpeechModel() const {
    const Env env = CallPipeline::shared().environment();
    if (ASREngineChoice::call(env, Settings::standard()) == ASREngineChoice::Scribe) return std::nullopt;
    return SpeechModelName::of(CallPipeline::asrModel(env));
}

#include "moc_PipelineCallReruns.cpp"
