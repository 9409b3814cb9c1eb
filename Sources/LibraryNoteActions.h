#pragma once

#include "NoteActions.h"

// The main window's note edits, done by the note editor on the library.
class LibraryNoteActions : public NoteActions {
public:
    void trash(const QString& noteURL, const QString& root) override;
    void confirmProposal(const QString& noteURL, const QString& id, const QString& name, const QString& root) override;
    void rejectProposal(const QString& noteURL, const QString& id, const QString& name, const QString& root) override;
    void queueSummaryRerun(const QString& noteURL) override;
    QList<ProposalGroup> proposalGroups(const QStringList& proposals) const override;
};
