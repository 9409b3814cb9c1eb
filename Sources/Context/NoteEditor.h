#pragma once

#include "QuilloryError.h"
#include "VoiceLearning.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

// Every owner edit of a note or page. Each edit of a note reads the whole
// file as UTF-8 text, changes it in memory (front-matter fields only through
// Frontmatter), writes it back whole and atomically and then rebuilds the
// index. An edit that fails leaves the note as it was and throws; failures
// after the note is written (the raw transcript, the index, the voice memory)
// never reach the caller. All operations run on the caller's thread.
namespace NoteEditor {

class PageError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// A note that cannot be read, written or moved, or an edit that makes no sense.
class EditError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// A note write that failed; writeNote has logged it already.
class WriteFailed : public EditError {
public:
    using EditError::EditError;
};

// --- Page helpers: none of them rebuilds the index. ---

// A person's or project's name as a page file name inside its folder: "/",
// ":" and "\" become spaces, line breaks and control characters too, spaces
// and tabs are trimmed and leading dots dropped, so the name can never step
// out of the folder. Empty when nothing usable is left.
QString sanitize(const QString& name);

// The ".md" pages of a folder without their extension, in case-insensitive
// name order; none when the folder cannot be listed.
QStringList pageNames(const QString& folder);
QStringList existingPeople(const QString& root);
QStringList existingProjects(const QString& root);
// "People/<sanitized name>.md" under the root.
QString personPagePath(const QString& name, const QString& root);

// Creates "People/<sanitized name>.md" when it does not exist; true when it
// wrote the page. Throws PageError or AtomicFile::WriteError.
bool createPersonPageIfMissing(const QString& name, const QString& root);

// --- The steps every edit shares. ---

// The whole note as UTF-8; throws EditError when it cannot be read.
QString readNote(const QString& path);
// Whole and atomic; a failure is logged ("note edit failed: ...") and thrown
// as WriteFailed with the note untouched.
void writeNote(const QString& path, const QString& text);
// Rebuilds "INDEX.md" now for the owner; a failure is logged and swallowed.
void rebuildIndex(const QString& root);

// --- Speakers and turns. ---

// Renames a speaker in turns, bold mentions, the summary, the description,
// `participants` and the raw transcript; adjacent turns of the new name are
// merged. Throws EditError for an empty new name.
void renameSpeaker(const QString& notePath, const QString& from, const QString& to, const QString& root,
                   VoiceLearning* voiceMemory = VoiceLearning::live());
// Gives a person's turns back to a free "Speaker N" label and drops them
// from `participants`.
void removeParticipant(const QString& notePath, const QString& name, const QString& root,
                       VoiceLearning* voiceMemory = VoiceLearning::live());
// Deletes every turn and commitment line of a speaker.
void removeSpeakerTurns(const QString& notePath, const QString& name, const QString& root);

QString mergingAdjacentTurns(const QString& name, const QString& text);
QString nextFreeSpeakerLabel(const QString& text);
// Whole-word, case-sensitive replacement inside the first "## Summary" only.
QString replacingName(const QString& oldName, const QString& newName, const QString& text);
// Turn prefixes "**from:**" and "**from**" become the new name's, everywhere.
QString relabel(const QString& text, const QString& from, const QString& to);
// Relabel, summary and description (throws what Frontmatter::upsert throws).
QString propagateNameChange(const QString& from, const QString& to, const QString& text);
// Whole-word occurrences of `oldName` (letters of any script count as word
// characters), the new name inserted literally.
QString replacingWholeWord(const QString& text, const QString& oldName, const QString& newName);
// The speaker's turn lines (both forms) and commitment lines removed, an
// empty commitments section dropped, runs of blank lines shortened to one.
QString removingSpeakerLines(const QString& name, const QString& text);
// Applies the same change to the raw transcript named by the note's `audio`
// value; a missing or unreadable file, or a failed write, is ignored.
void syncRawSidecar(const QString& noteText, const std::function<QString(const QString&)>& change);

// --- Proposals (`unconfirmed_speakers` items "id: name"). ---

struct ProposalPair {
    QString id;
    QString name;
    bool operator==(const ProposalPair&) const = default;
};
struct ProposalGroup {
    QString id;
    QStringList names;
    bool operator==(const ProposalGroup&) const = default;
};

// An item split at its first colon, both sides trimmed; nothing when either is empty.
std::optional<ProposalPair> proposalPair(const QString& item);
QList<ProposalPair> proposalPairs(const QStringList& items);
QList<ProposalGroup> proposalGroups(const QStringList& items);

// The note's `proposed_by` map (item to how it was proposed); empty for an
// absent value or anything but a one-line JSON object of strings.
QMap<QString, QString> proposalProvenance(const QString& text);
// The note text with `unconfirmed_speakers` and `proposed_by` set to these
// (each removed when empty).
QString withProposals(const QStringList& items, const QMap<QString, QString>& provenance, const QString& text);
// Removes the proposals the test picks; items that are no proposal stay.
void dropProposals(const QString& notePath, const QString& root,
                   const std::function<bool(const ProposalPair&)>& test);

void confirmProposal(const QString& notePath, const QString& id, const QString& name, const QString& root,
                     VoiceLearning* voiceMemory = VoiceLearning::live());
void rejectProposal(const QString& notePath, const QString& id, const QString& name, const QString& root,
                    VoiceLearning* voiceMemory = VoiceLearning::live());

// --- Participants, project, guidance, source, pages and the Trash. ---

void addParticipant(const QString& notePath, const QString& name, const QString& root);
// `projects` becomes "[project]", or "[]" for none.
void assignProject(const QString& notePath, const std::optional<QString>& project, const QString& root);
// The typed lines joined by " / "; `guidance` removed when nothing is left.
// The index is not rebuilt.
void setGuidance(const QString& notePath, const QString& text);
void setSource(const QString& notePath, const QString& source, const QString& root);
// Moves the note to the owner's Trash, and its recording first when that is
// a file with an audio extension in the recordings folder or beside the note
// (never a Markdown file, nothing elsewhere). Throws EditError when the note
// cannot be moved.
void trash(const QString& notePath, const QString& root);
// "Projects/<sanitized name>.md"; an existing page is returned untouched.
QString createProject(const QString& name, const QString& root);
// createPersonPageIfMissing, and an index rebuild when it made the page.
void ensurePersonPage(const QString& name, const QString& root);

}  // namespace NoteEditor
