#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The owner edits the main window asks for, behind an interface so that the
// window's rules can be tested with a fake. Every edit throws a
// QuilloryError-derived error whose what() is the reason.
class NoteActions {
public:
    struct ProposalGroup {
        QString id;
        QStringList names;
        bool operator==(const ProposalGroup&) const = default;
    };

    virtual ~NoteActions() = default;

    // Moves the note and its recording to the Trash and rebuilds the index.
    virtual void trash(const QString& noteURL, const QString& root) = 0;
    // Takes the name for the speaker id ("Other": as a participant).
    virtual void confirmProposal(const QString& noteURL, const QString& id, const QString& name, const QString& root) = 0;
    virtual void rejectProposal(const QString& noteURL, const QString& id, const QString& name, const QString& root) = 0;
    // Asks for the note's summary to be rewritten after a quiet spell.
    virtual void queueSummaryRerun(const QString& noteURL) = 0;
    // The "id: name" items of a note's proposals grouped by id, in order.
    virtual QList<ProposalGroup> proposalGroups(const QStringList& proposals) const = 0;
};
