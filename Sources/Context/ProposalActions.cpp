#include "ProposalActions.h"

#include "Log.h"
#include "NoteEditor.h"
#include "Owner.h"
#include "ProposalNotices.h"
#include "QuilloryPaths.h"
#include "SummaryRegeneration.h"

#include <QThreadPool>

namespace ProposalActions {

void queueSummaryRerun(const QString& notePath) {
    const QString owner = Owner::name();
    QThreadPool::globalInstance()->start([notePath, owner] {
        const QString root = QuilloryPaths::root();
        if (SummaryRegeneration* pipeline = SummaryRegeneration::shared()) {
            pipeline->scheduleSummaryRegeneration(notePath, root, owner,
                                                  std::chrono::seconds(summaryDebounceSeconds));
        } else {
            Log::line(QStringLiteral("summary not regenerated for %1: the call pipeline is not running").arg(notePath));
        }
    });
}

bool apply(ProposalDecision decision, const QString& notePath, const QString& id, const QString& name,
           const QString& root, const RerunAction& rerun) {
    if (decision == ProposalDecision::Dismiss) {
        NoteEditor::rejectProposal(notePath, id, name, root, VoiceLearning::live());
        return false;
    }
    NoteEditor::confirmProposal(notePath, id, name, root, VoiceLearning::live());
    if (rerun) rerun(notePath);
    return true;
}

void postDecidedElsewhere(const QString& notePath) { emit ProposalNotices::instance()->decidedElsewhere(notePath); }

}  // namespace ProposalActions
