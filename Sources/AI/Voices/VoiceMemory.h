#pragma once

#include "VoiceBench.h"
#include "VoiceGallery.h"
#include "VoiceGalleryStore.h"
#include "VoicePrints.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Speaker identity: voices of a call matched against the gallery and
// written into the note as proposals, and the gallery taught by the owner's
// speaker decisions. Stateless; only `proposeAfterAnalysis`, `sidecar` and
// the learning operations touch files.
namespace VoiceMemory {

// Where a matching or learning run reads and writes.
struct Env {
    QString transcriptsDir;
    QString galleryURL;
    VoiceBench::Owner owner;
    std::optional<QString> journal;

    VoiceGalleryStore store() const { return VoiceGalleryStore(galleryURL, journal); }
    // The running program's folders and owner; none in a test-host run.
    static std::optional<Env> live();
};

struct Candidate {
    QString person;
    float score = 0;
    int samples = 0;
    bool operator==(const Candidate&) const = default;
};

struct Match {
    std::vector<Candidate> candidates;  // at most 3, best first
    int suppressed = 0;                 // vetoed by one of their negatives
    bool confident = false;
    bool operator==(const Match&) const = default;
};

struct Proposal {
    QString id;  // the transcript's label of the voice
    Match match;
    bool operator==(const Proposal&) const = default;
};

struct Stats {
    int voices = 0;
    int eligible = 0;
    int bound = 0;
    int proposed = 0;
    int confident = 0;
    int suppressed = 0;
    std::vector<double> cosines;
    bool operator==(const Stats&) const = default;
};

inline constexpr double gateSeconds = 60;
// Print cosines (VoicePrints::cosine) measured by tools/diarizer-calibration
// on voices that come back across whole calls: the candidate score lies
// halfway (in angle) between where 95 % of queries find their own person and
// the nearest other person any query finds; the confident score halfway
// between that and the candidate. A negative vetoes at the confident score.
inline constexpr float candidateScore = 0.75f;
inline constexpr float confidentScore = 0.86f;
inline constexpr float vetoScore = 0.86f;
// One person's voice the diarizer heard under several labels of a call is
// matched on their speech together: a label joins with the 15 s a print
// needs to be read (VoiceBench::minSampleSeconds) and a print that scores at
// least the join score against the person, when no one else scores at the
// candidate score and above it, and when their speech together scores no
// more than the join loss under what it scored without it. A piece the
// diarizer set apart lies off its voice, so alone it may score well under
// the candidate score; another person's label takes more from the score.
// Measured on recorded people by tools/diarizer-calibration
// ("--split-voices").
inline constexpr double joinSeconds = VoiceBench::minSampleSeconds;
inline constexpr float joinScore = 0.2f;
inline constexpr float joinLoss = 0.02f;

// --- Matching and proposals ---

// The number of "unconfirmed_speakers" items the run added to the note.
// Never throws; every failure ends it with 0.
int proposeAfterAnalysis(const QString& notePath, const std::optional<VoicePrints::Sidecar>& sidecar,
                         const std::optional<Env>& env, const std::optional<QSet<QString>>& invitees = std::nullopt);
std::optional<VoicePrints::Sidecar> sidecar(const QString& noteText, const Env& env);
bool passesGate(const VoicePrints::Voice& voice);
// Whether a voice may be matched with other labels of the call as one
// person's: heard in the transcript, with a print of `joinSeconds` or more.
bool mayJoin(const VoicePrints::Voice& voice);
// One voice of several labels' speech: their seconds, segments, clusters and
// spans, and their prints combined by seconds, known by the longest one's label.
VoicePrints::Voice together(const VoicePrints::Voice& first, const std::vector<VoicePrints::Voice>& others);
bool isRawLabel(const QString& label);
std::optional<QString> turnLabel(const VoicePrints::Voice& voice, const QString& noteText);
Match match(const std::vector<float>& embedding, const VoiceGallery& gallery, const QSet<QString>& excluding,
            const std::optional<QSet<QString>>& invitees = std::nullopt);
struct ProposalRun {
    std::vector<Proposal> proposals;
    Stats stats;
};
ProposalRun proposals(const VoicePrints::Sidecar& sidecar, const QString& noteText, const VoiceGallery& gallery,
                      const VoiceBench::Owner& owner, const std::optional<QSet<QString>>& invitees = std::nullopt);
// "voice 0.83 (4 samples)", "voice 0.79 (1 sample)".
QString marker(const Candidate& candidate);
// The note's "proposed_by" map; empty for anything but an object of strings.
QMap<QString, QString> provenance(const QString& noteText);
// The note text with the proposals placed; none when nothing changes.
std::optional<QString> applying(const std::vector<Proposal>& proposals, const QString& noteText);
// The proposal keys rewritten (the note editor's one writer of them).
QString withProposals(const QStringList& items, const QMap<QString, QString>& provenance, const QString& noteText);

// --- Learning from the owner's speaker edits; none of these throws. ---

void ownerNamed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                VoiceGallery::Via via, const QString& root, const std::optional<Env>& env);
void ownerRenamed(const QString& notePath, const QString& before, const QString& from, const QString& to,
                  const QString& root, const std::optional<Env>& env);
void ownerDismissed(const QString& notePath, const QString& before, const QString& id, const QString& name,
                    const QString& root, const std::optional<Env>& env);
// The one heard voice whose turns carry the label; none for none or several.
std::optional<VoicePrints::Voice> voice(const QString& label, const VoicePrints::Sidecar& sidecar,
                                        const QString& noteText);
bool isVoiceSourced(const QString& id, const QString& name, const QString& noteText);
bool isEnrollableName(const QString& name, const VoiceBench::Owner& owner);
// The call of a sidecar: its recording's stem.
QString callOf(const VoicePrints::Sidecar& sidecar);
VoiceGallery::Sample sample(const VoicePrints::Voice& voice, const VoicePrints::Sidecar& sidecar,
                            const QString& noteName, VoiceGallery::Via via, std::optional<bool> voiceProposed);

// --- Backfill and match simulation (pure) ---

bool isEnrollable(VoiceBench::Evidence evidence);
VoiceGallery backfillGallery(const std::vector<VoiceBench::Sample>& samples, const QString& added);

struct Simulation {
    int queries = 0;
    int gated = 0;
    int known = 0;
    int openSet = 0;
    int proposals = 0;
    int confident = 0;
    int confidentCorrect = 0;
    int top1Correct = 0;
    int top3Hits = 0;
    int falseProposals = 0;
    int openSetAbstained = 0;
    int knownAbstained = 0;
    std::vector<float> falseCosines;
    QMap<QString, int> proposalsByPerson;
    bool operator==(const Simulation&) const = default;
};
Simulation simulate(const std::vector<VoiceBench::Sample>& samples);
QString simulationReport(const Simulation& simulation);

}  // namespace VoiceMemory
