#include "PipelineCallReruns.h"

#include "ASREngineChoice.h"
#include "CallPipeline.h"
#include "CallProcessing.h"
#include "SpeechModelName.h"

PipelineCallReruns::PipelineCallReruns(CallProcessing& runs, QObject* parent) : CallReruns(parent), m_runs(runs) {
    connect(&m_runs, &CallProcessing::summaryRegenState, this, &CallReruns::summaryRegenState);
}

QString PipelineCallReruns::regenerate(const QString& notePath, const QString& root, const QString& ownerName) {
    // Called on a pool thread of the pane; the run works on its own pool.
    const QString moved = m_runs.regenerate(notePath, root, ownerName).result().notePath;
    return moved.isEmpty() ? notePath : moved;
}

QString PipelineCallReruns::retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                                         const std::optional<QString>& language) {
    const QString moved = m_runs.retranscribe(notePath, root, ownerName, language).result().notePath;
    return moved.isEmpty() ? notePath : moved;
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
