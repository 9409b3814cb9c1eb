#pragma once

#include "AIEngine.h"
#include "AnalysisRequest.h"
#include "CallAnalysis.h"

class NoteTrail;

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Call analysis: what of a model's answer the call's own transcript supports.
// Every function here is stateless and free of side effects; names are
// "spoken" when one of their spellings occurs in the lower-cased spoken words.
namespace CallAnalyzer {

using AliasMap = QHash<QString, QString>;  // lower-cased alias -> canonical name

// --- Turn lines ("**Speaker** [hh:mm:ss]: text") ---

struct TurnLine {
    QString speaker;
    QString text;
    std::optional<qint64> seconds;  // absent without a readable hh:mm:ss stamp
};
std::optional<TurnLine> turnLine(const QString& line);
// Each turn line reduced to its words; other lines unchanged.
QString spokenText(const QString& transcript);
// The turn texts of every speaker but `speaker`, one a line.
QString turnsBy(const QString& transcript, const QString& speaker);

// --- Names ---

QString canonicalName(const QString& name, const AliasMap& aliases);
CallAnalysis canonicalized(const CallAnalysis& analysis, const AliasMap& aliases);
// The [[names]] of the index's "## People" section, in order.
QStringList peopleNames(const QString& index);
bool isPlaceholder(const QString& label);
bool hedged(const QString& name);
QStringList spellings(const QString& name, const AliasMap& aliases);
bool spokenContains(const QString& spokenLower, const QString& name, const AliasMap& aliases);
bool isOwner(const QString& name, const QString& ownerName, const QString& fullName);
// A name said once in the whole call, by the owner in the first ten seconds.
bool firstBreathMicGuess(const QString& name, const QString& transcript, const QString& ownerName,
                         const QStringList& people, const AliasMap& aliases, const QString& fullName);
bool quoteEstablishes(const QString& name, const QString& quote, const QString& othersSpoken, const AliasMap& aliases);
// The answer with only the speaker names and participants the transcript supports.
CallAnalysis grounded(const CallAnalysis& analysis, const QString& transcript, const QString& ownerName,
                      const QStringList& people, const AliasMap& aliases, const QSet<QString>& notNames,
                      const QString& fullName);

// --- Summary and participants ---

QSet<QString> shingles(const QString& text, int size);
// Whether the summary shares eight running words with another note's index entry.
bool importedSummary(const QString& summary, const QString& index, const QString& noteName);
// The people the owner's guidance names as whole words.
QStringList guidedPeople(const std::optional<QString>& guidance, const QStringList& people);

struct ParticipantMerge {
    QStringList participants;
    QStringList evicted;
};
ParticipantMerge mergedParticipants(const QStringList& model, const QStringList& existing,
                                    const QStringList& previousAuto);
// Kept real name -> the quote that established it.
QMap<QString, QString> namedByAudit(const CallAnalysis& raw, const QMap<QString, QString>& kept,
                                    const QString& ownerName, const QString& fullName);
std::optional<QString> ungroundedPersonName(const QString& summary, const QStringList& people,
                                            const QString& spokenLower, const QString& owner,
                                            const QStringList& confirmed, const AliasMap& aliases);

// --- Project ---

struct ProjectPage {
    QString name;  // the file name without ".md"
    QString text;  // the whole file
};
// The ".md" files directly in "<root>/Projects", by file name; unreadable ones skipped.
std::vector<ProjectPage> projectPages(const QString& root);
// The page the model's proposal names, in the page's spelling.
std::optional<QString> groundedProject(const std::optional<QString>& proposal, const QStringList& existing);
// 2 for each participant (not the owner) the page mentions, 1 for each topic.
int overlapScore(const ProjectPage& page, const QStringList& participants, const QString& owner,
                 const QStringList& topics);
// The one page that scores highest with at least 2; none on a tie.
std::optional<QString> inferProject(const QStringList& participants, const QString& owner, const QStringList& topics,
                                    const std::vector<ProjectPage>& pages);
// The names of "id: name" entries that were spoken in the call.
QStringList spokenProposalNames(const QStringList& entries, const QString& transcript, const AliasMap& aliases);

struct ProjectChoiceInputs {
    QStringList currentProjects;  // the note's `projects` before this analysis
    std::optional<QString> proposal;
    QStringList topics;
    QStringList participants;  // merged, placeholders removed
    QStringList demoted;       // "id: name" of the speaker names grounding dropped
    QString transcript;
    QString ownerName;
};
// The project to write, or none (also when the note already has one).
std::optional<QString> chosenProject(const ProjectChoiceInputs& inputs, const std::vector<ProjectPage>& pages,
                                     const AliasMap& aliases);

// --- The analysis run ---

// The transcript from its first turn line on, trimmed; empty without turns.
QString turnsOnly(const QString& transcript);
// The index's title line and its "## Projects" and "## People" sections.
QString promptIndex(const QString& index);
// The Projects pages, at most 2000 characters of each and 6000 in all.
QString projectContext(const QString& root);
AnalysisRequest analysisRequest(const QString& note, const QString& transcript, const QString& index,
                                const QString& root, const QString& ownerName, const QString& label);
// The title without a leading "Call about "-style prefix, first letter upper-cased.
QString trimmedTitle(const QString& title);
// "id: name" of the raw answer's real names that grounding dropped, sorted.
QStringList demoted(const CallAnalysis& raw, const CallAnalysis& kept);
// The turns with their speaker ids replaced by the answer's names ("Mic" by the owner's).
QString named(const QString& turns, const CallAnalysis& analysis, const QString& ownerName);
// The note's text; throws QuilloryError when it cannot be read (gone meanwhile).
QString readNote(const QString& notePath);

// Analyses one call note: asks the engine, keeps what the transcript
// supports, writes the note, renames it after its title and rebuilds the
// index. Returns the note's location afterwards. Engine and write errors are
// thrown; nothing is written when the engine fails, nor when the note went
// meanwhile (AtomicFile::Gone). The run writes only what is its own: the
// fields it sets, the title line, the summary, the commitments and the
// conversation's turns; the owner's sections stay wherever they stand. The
// note is written over only as it stands when written (an editor's save
// meanwhile is built on, not written over), and an owner's edit made while
// the engine worked wins: a conversation the owner changed since the run
// took it (`taken`, else as the note held it when the run began) keeps the
// owner's text, with the run's names only on speakers that still stand, and
// a title line or a file name the owner changed stays theirs.
QString analyze(const QString& notePath, const QString& transcript, const AIEngine& engine, const QString& root,
                const QString& ownerName);
struct Analysed {
    QString notePath;
    // What of the run's work the owner's edits kept out, in words ("the name
    // Bob for Remote 1"); empty when everything went in.
    QStringList unapplied;
};
Analysed analyze(NoteTrail& note, const QString& transcript, const AIEngine& engine, const QString& root,
                 const QString& ownerName, const std::optional<QString>& taken = std::nullopt);

// --- Summary regeneration and the shadow request ---

// Reruns the engine on a note whose speakers were renamed and replaces only
// the "## Summary" section and `description` when the new summary is
// grounded, in the note as it is when the engine has answered. Returns true
// when it replaced them. Engine and write errors are thrown.
bool regenerateSummary(const QString& notePath, const QString& transcript, const AIEngine& engine, const QString& root,
                       const QString& ownerName);
// The analysis run's request for a note, without running an engine. Throws
// when the note cannot be read.
AnalysisRequest analysisRequest(const QString& notePath, const QString& transcript, const QString& root,
                                const QString& ownerName);
QString replacingSummarySection(const QString& text, const QString& summary);
// The `description` of a summary: its first sentence without the full stop, on one line.
QString descriptionOf(const QString& summary);
// The note's participants followed by the people its guidance names.
QStringList confirmedNames(const QString& note, const QStringList& people);

// --- Shared text helpers ---

// Lower-cased, split at white space, joined with single spaces.
QString flattened(const QString& text);
// Trimmed of Unicode space separators and tabs (not line breaks).
QString trimmedSpaces(const QString& text);
// Whether `name` occurs in `text` as a whole word, ignoring case.
bool containsWholeWord(const QString& text, const QString& name);

}  // namespace CallAnalyzer
