#include "LibraryNoteActions.h"

#include "NoteEditor.h"
#include "ProposalActions.h"

void LibraryNoteActions::trash(const QString& noteURL, const QString& root) {
    NoteEditor::trash(noteURL, root);  // rebuilds the index
}

void LibraryNoteActions::confirmProposal(const QString& noteURL, const QString& id, const QString& name,
                                         const QString& root) {
    NoteEditor::confirmProposal(noteURL, id, name, root);
}

void LibraryNoteActions::rejectProposal(const QString& noteURL, const QString& id, const QString& name,
                                        const QString& root) {
    NoteEditor::rejectProposal(noteURL, id, name, root);
}

void LibraryNoteActions::queueSummaryRerun(const QString& noteURL) { ProposalActions::queueSummaryRerun(noteURL); }

QList<NoteActions::ProposalGroup> LibraryNoteActions::proposalGroups(const QStringList& proposals) const {
    QList<ProposalGroup> groups;
    for (const NoteEditor::ProposalGroup& group : NoteEditor::proposalGroups(proposals))
        groups.append({group.id, group.names});
    return groups;
}
