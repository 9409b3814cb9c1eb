#pragma once

#include "CallRunUnderWay.h"
#include "NoteBody.h"
#include "StreamNote.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

// The reading pane's and the context pages' derived texts and lists, as plain
// functions of what they show.
namespace ReadingPaneText {

// The processing box's line for a call note's status, `ageSeconds` after its date.
QString statusText(const QString& status, double ageSeconds);

// What the processing box knows of a call note and of the runs around it.
struct ProcessingFacts {
    QString status;
    double ageSeconds = 0;
    // A re-run started from the pane is under way (of any note), and whether
    // it is this note's, and whether that one transcribes the call again
    // (else it analyses its transcript again).
    bool regenerating = false;
    bool rerunOfThisNote = false;
    bool rerunTranscribes = false;
    // The note's run under way, whoever started it (the pane's own too).
    std::optional<CallRunUnderWay> underWay;
    // The note's recording file is there.
    bool recordingOnDisk = true;
    // Its Conversation holds turns, so Regenerate analyses them again.
    bool holdsTranscript = false;
    // The speech model whose download is under way, and the one calls are
    // transcribed with (none for a cloud service).
    std::optional<QString> downloading;
    std::optional<QString> callModel;
    // A re-run asked for here and refused has its line to show.
    bool refusal = false;
    // The last run failed where the note could not take its status (one the
    // owner protects): only its failure record tells of it.
    bool failedUnwritten = false;
    // What the owner's edits kept out of the last run, which went through.
    std::optional<QString> unapplied;
};
// The processing box: its status line (statusText where the state does not
// contradict it) and its button.
struct ProcessingBox {
    QString status;
    QString button;
    bool regenerate = true;  // the button enabled
    bool advice = true;      // a failure's advice, which ends in "press Regenerate", shows
    // The last failure's own sentence shows: not while a run has the note,
    // whose outcome is yet to come.
    bool lastFailure = true;
    // The line that says what the owner's edits kept out of the last run.
    bool unapplied = false;
    bool operator==(const ProcessingBox&) const = default;
};
ProcessingBox processingBox(const ProcessingFacts& facts);
// Whether the box shows at all: for a call note not yet analysed, one that
// a run the pane did not start is moving, one with a refusal's line, and one
// whose last run has something to tell that the note's status cannot.
bool showsProcessingBox(const ProcessingFacts& facts);

// The header's re-run menu: whether it opens, which of its items run, and
// its hover help, which says why what is off is off. It runs what the
// processing box's Regenerate runs, and is off where that is.
struct RerunMenu {
    bool enabled = true;     // the menu opens
    bool analysis = true;    // "Re-run analysis"
    bool transcribe = true;  // the "Re-transcribe" items
    QString help;
    QString transcribeHelp;  // the "Re-transcribe" items' own, while they alone are off
    bool operator==(const RerunMenu&) const = default;
};
RerunMenu rerunMenu(const ProcessingFacts& facts);

// The processing box's line about a re-run started from the pane: under way
// since `started`, or, once `ended`, how it left the note (`status`); a
// failure is one "again" only when the note had failed before the run.
QString rerunLine(const QString& status, const QDateTime& started, const std::optional<QDateTime>& ended,
                  bool failedBefore, const QLocale& locale = QLocale());
// The line of a re-run the owner asked for (`asked`, the name of what they
// pressed) at `at` and that was not started, because `run` had the note:
// while that run is under way, that it is; once it has ended, how it left
// the note (`status`).
struct Refusal {
    QString asked;
    QDateTime at;
    CallRunUnderWay run;
};
QString refusedLine(const Refusal& refusal, bool runEnded, const QString& status, const QLocale& locale = QLocale());

struct DateLine {
    QString text;
    QString help;  // empty unless a cost is shown
};
// Date and time, duration and, when there was any, the cloud spend.
DateLine dateLine(const StreamNote& note, const QLocale& locale = QLocale());

// A note's prose cut at the lines that only link a recording (as a filed
// call's note holds until it is transcribed): the text between them, and the
// recording each such line names.
struct ProsePiece {
    QString text;
    std::optional<QString> audio;
    bool operator==(const ProsePiece&) const = default;
};
QList<ProsePiece> prosePieces(const QString& prose);

// Whether turn `index` is being played: it has a start at or before the
// playhead, and the next timed turn starts after it (untimed turns skipped).
bool isPlaying(const QList<std::optional<double>>& starts, int index, double playhead);
// Every row isPlaying picks, in one pass.
QList<int> playingRows(const QList<std::optional<double>>& starts, double playhead);

// Speakers of the turns, each once in order of first turn, without the participants.
QStringList unassignedSpeakers(const QList<NoteBody::Turn>& turns, const QStringList& participants);
// Participants, unassigned speakers, then the People pages; each once,
// never `excluding`.
QStringList renameTargets(const QStringList& participants, const QStringList& unassigned, const QStringList& people,
                          const QString& excluding);

// A line for a wrapped label that may hold long paths and addresses: a
// break opportunity (a zero-width space) after each "/" of a long word, and
// every `longest` characters of a word still longer, so no word is wider
// than the box.
QString breakable(const QString& text, int longest = 32);

// Menu and button texts: "&" would turn into a shortcut marker.
QString menuText(const QString& text);

// A typed name as the library stores names: spaces and tabs trimmed at the
// ends, line breaks and control characters made spaces.
QString typedName(const QString& text);

// The speaker-name proposal chip of one id and its menu.
QString proposalChipText(const QString& id, const QStringList& names);
QString proposalHelp(const QString& id, const QStringList& names);
struct ProposalItem {
    enum class Kind { Title, Divider, Confirm, Dismiss };
    Kind kind;
    QString text;
    QString name;  // for Confirm and Dismiss
    bool operator==(const ProposalItem&) const = default;
};
QList<ProposalItem> proposalMenu(const QString& id, const QStringList& names);

enum class PromptKind { RenameToNewPerson, NewProject, AddPerson };
QString promptTitle(PromptKind kind, const QString& from = {});

// "Mar 9" in the locale.
QString monthDay(const QDateTime& date, const QLocale& locale = QLocale());
// "3 notes · last call Mar 9" for a project page's linked notes, newest first.
QString projectSummary(const QList<StreamNote>& linked, const QLocale& locale = QLocale());
QString mergeTitle(const QString& name, const QString& target);
QString mergeMessage(const QString& name, int noteCount);
// A person page's line for the person's voice prints set aside (of earlier
// voice features that their recordings could not make again); empty for none.
QString unmatchablePrints(int count);
// Notes that list the person among their participants, in any letter case.
int mergeNoteCount(const QList<StreamNote>& notes, const QString& name);

// The aliases after one change, applied to the aliases as they are now.
QStringList addingAlias(const QStringList& current, const QString& typed);
QStringList removingAlias(const QStringList& current, const QString& alias);

}  // namespace ReadingPaneText
