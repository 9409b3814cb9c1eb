#pragma once

#include "CallReruns.h"
#include "NoteRunWatch.h"

class CallProcessing;

// The reading pane's re-runs carried out by the call processing runs.
class PipelineCallReruns : public CallReruns {
    Q_OBJECT
public:
    explicit PipelineCallReruns(CallProcessing& runs, QObject* parent = nullptr);

    QString regenerate(const QString& notePath, const QString& root, const QString& ownerName) override;
    QString retranscribe(const QString& notePath, const QString& root, const QString& ownerName,
                         const std::optional<QString>& language) override;
    void scheduleSummaryRegeneration(const QString& notePath, const QString& root, const QString& ownerName,
                                     std::chrono::milliseconds debounce) override;
    bool isSummaryRegenPending(const QString& notePath) override;
    std::optional<QString> callSpeechModel() const override;
    std::optional<CallRunUnderWay> runUnderWay(const QString& notePath, const QString& root, QString* left = nullptr) const override;

private:
    CallProcessing& m_runs;
    // Runs of other processes begin and end without a word to this one.
    NoteRunWatch m_otherProcesses;
};
