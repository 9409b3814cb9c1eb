#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// Who spoke when according to a call note, and which speaker a diarized
// voice is. Pure text and number operations; nothing here touches a file.
namespace VoiceBench {

// One turn of a note's Conversation section.
struct TimedTurn {
    QString speaker;  // exactly as written between the double asterisks
    double start = 0;
    double end = 0;
    QString text;  // continuation lines joined on with one space
    bool operator==(const TimedTurn&) const = default;
};

struct Vote {
    std::optional<QString> speaker;  // absent when no span overlaps any turn
    double share = 0;                // the winner's overlap over all overlap
    bool operator==(const Vote&) const = default;
};

// The owner's names, never taken for a remote person.
struct Owner {
    QString first;
    QString full;
    bool operator==(const Owner&) const = default;
};

// How a note ties a speaker name to a person; written as its raw value.
enum class Evidence { ownerConfirmed, quoteGrounded, manual, modelNamed };
inline constexpr std::array<Evidence, 4> allEvidence{Evidence::ownerConfirmed, Evidence::quoteGrounded,
                                                     Evidence::manual, Evidence::modelNamed};
QString rawValue(Evidence evidence);
std::optional<Evidence> evidenceFrom(const QString& raw);

// What the per-voice gate of a collection made of a voice.
enum class Gate { kept, tooShort, impure, notRemote, noTurns };
QString rawValue(Gate gate);

// How a query voice is scored against a person of a gallery.
enum class Scorer { maxCosine, meanCentroid };
inline constexpr std::array<Scorer, 2> allScorers{Scorer::maxCosine, Scorer::meanCentroid};
QString rawValue(Scorer scorer);

// The least speech a voice needs to become a sample.
inline constexpr double minSampleSeconds = 15.0;

// One remote voice of one past call tied to a person.
struct Sample {
    QString call;    // the recording's file name without its extension
    QString person;  // canonical name, or its pseudonym in written files
    Evidence evidence = Evidence::ownerConfirmed;
    QString app;  // the note's label, "?" without one
    std::optional<QString> language;
    QString label;  // the diarizer's label of the voice ("Remote 1")
    double seconds = 0;
    double purity = 0;  // the vote's share
    std::vector<float> embedding;
    std::optional<QString> note;  // the note's file name; never written to disk
    bool operator==(const Sample&) const = default;
};

// The counters of one collection run.
struct RunNotes {
    int notesScanned = 0;
    int notesWithNames = 0;
    int callsDiarized = 0;
    std::map<QString, int> skipped;  // by reason
    std::map<QString, int> gates;    // by Gate raw value
    int dims = 0;
    int seconds = 0;
    float mergeDistance = 0;  // the system channel's cluster merge distance
    bool operator==(const RunNotes&) const = default;
};

// Person to pseudonym (P01, P02, ... by most samples, then name); the
// identity when every person already is a pseudonym.
std::map<QString, QString> pseudonyms(const std::vector<Sample>& samples);
// The samples with every person replaced by its pseudonym ("P??" when the
// map lacks one).
std::vector<Sample> pseudonymised(std::vector<Sample> samples, const std::map<QString, QString>& pseudonymOf);

// --- The bench's files ---

// "samples.json": a compact array, keys sorted, each float in the shortest
// text that reads back as the same 32-bit value. Writes the samples as given;
// `forSamplesFile` makes them fit to leave the machine. Throws
// VoicePrints::FileError for a number that is not finite.
QByteArray encodeSamples(const std::vector<Sample>& samples);
// Throws VoicePrints::FileError for anything but an array of samples.
std::vector<Sample> decodeSamples(const QByteArray& bytes);
// Pseudonymised and without note names: what "samples.json" holds.
std::vector<Sample> forSamplesFile(const std::vector<Sample>& samples);
// "names.json": pseudonym to canonical name, keys sorted, pretty-printed.
QByteArray encodeNames(const std::map<QString, QString>& pseudonymOf);

// --- Scoring ---

struct Ranked {
    QString person;
    float score = 0;
    bool operator==(const Ranked&) const = default;
};

// The pairwise cosines of a sample list, by same/different person and call.
struct Pairs {
    std::vector<float> sameCross;
    std::vector<float> diffCross;
    std::vector<float> sameWithin;
    std::vector<float> diffWithin;
    bool operator==(const Pairs&) const = default;
};

// One query identified against the samples of the other calls.
struct Outcome {
    QString truth;
    QString app;
    bool truthInGallery = false;  // false: the right answer is to abstain
    std::vector<Ranked> ranked;   // every person of the gallery, best first
    bool operator==(const Outcome&) const = default;
};

struct Rates {
    float threshold = 0;
    int n = 0;
    int correct = 0;
    int falseAccepts = 0;
    int abstains = 0;
    int altHits = 0;          // the truth among the names shown
    int altFalseAccepts = 0;  // names shown, the truth not among them
    // k / n, 0 for no outcomes.
    double rate(int k) const { return n == 0 ? 0.0 : double(k) / double(n); }
    bool operator==(const Rates&) const = default;
};

struct Recommendation {
    std::optional<Rates> confident;
    std::optional<Rates> alternatives;
};

// How many names a proposal with alternatives shows.
inline constexpr int shownAlternatives = 3;
// 0.500, 0.525, ... 0.900, each step taken in 32-bit arithmetic.
extern const std::array<float, 17> thresholds;

// Every person of the gallery, best score first, equal scores by name.
std::vector<Ranked> rank(const Sample& query, const std::vector<Sample>& gallery, Scorer scorer);
// Cosines of every pair i < j, in order of i then j.
Pairs pairs(const std::vector<Sample>& samples);
// Linear interpolation between the nearest ranks; none for no values.
std::optional<float> percentile(std::vector<float> values, double p);
// The same over values already put in order by `sortAscending` (which puts
// anything that is not a number last).
std::optional<float> percentileOfSorted(const std::vector<float>& sorted, double p);
void sortAscending(std::vector<float>& values);
// One outcome per sample, scored only against the samples of other calls.
// Scores are those `rank` gives, bit for bit.
std::vector<Outcome> leaveOneCallOut(const std::vector<Sample>& samples, Scorer scorer);
Rates rates(const std::vector<Outcome>& outcomes, float threshold);
// False accepts within 1 %; shown alternatives that miss the truth at most 5 %.
bool meetsConfidentBar(const Rates& r);
bool meetsAlternativesBar(const Rates& r);
// The lowest threshold that meets the confident bar, and the lowest not
// above it that meets the alternatives bar.
Recommendation recommend(std::vector<Rates> rates);

// --- Samples-per-person curve ---

struct CurvePoint {
    int k = 0;        // the most samples of a person in a gallery
    int queries = 0;  // over all repetitions
    double accuracy = 0;
    bool operator==(const CurvePoint&) const = default;
};

// Closed-set top-1 accuracy against galleries of at most k randomly drawn
// samples per person from the other calls, for k = 1 ... maxK (k = 1 alone
// when maxK is below 1). The same arguments always give the same curve.
std::vector<CurvePoint> samplesCurve(const std::vector<Sample>& samples, int maxK, int reps, std::uint64_t seed,
                                     Scorer scorer);
// The first k from which no later step gains `gain`; none when no point has
// queries.
std::optional<int> stabilizesAt(const std::vector<CurvePoint>& curve, double gain);

// --- Report ---

using EvidenceSet = std::set<Evidence>;

// The "VOICE-BENCH" report: people as pseudonyms only, lines joined with
// line feeds, no line feed after the last.
QString report(const std::vector<Sample>& samples, const RunNotes& notes);
// A label, the count and seven percentiles of the values in one line.
QString distributionLine(const QString& label, const std::vector<float>& values);
// The evidence kinds named in a comma list; none (no filter) when the list is
// empty or names anything else.
std::optional<EvidenceSet> parseEvidence(const QString& text);
std::vector<Sample> filter(const std::vector<Sample>& samples, const std::optional<EvidenceSet>& evidence,
                           double minPurity, double minSeconds);

using Span = std::pair<double, double>;

// The turns after the first "## Conversation" of the text, in order. The
// last turn ends 30 s after its start, bounded by the audio when known.
std::vector<TimedTurn> turns(const QString& noteText, std::optional<double> audioSeconds = std::nullopt);
// The turn speaker these spans overlap most, with its share of the overlap;
// equal totals go to the name that sorts first.
Vote vote(const std::vector<Span>& spans, const std::vector<TimedTurn>& turns);
// False for the owner's names, "Mic", "Other", "Unknown", "Owner" and the
// unnamed placeholders "Remote N" / "Speaker N". Exact, case-sensitive.
bool isRemoteName(const QString& name, const Owner& owner);
// The alias map's entry for the lower-cased name, else the name itself.
QString canonical(const QString& name, const QHash<QString, QString>& aliases);

// The note's "named_by" map; empty for anything but an object of strings.
QMap<QString, QString> namedBy(const QString& noteText);
// How the note ties the name as written to a person: a "named_by" reason
// beginning "confirmed by owner", any other reason, only the analysis's
// participant list, or none of these (the owner typed it).
Evidence evidence(const QString& name, const QMap<QString, QString>& namedBy, const QStringList& participantsAuto);
// The gate a diarized voice passes to become a sample, tested in this order:
// no overlapped turn, not a remote person, under `minSampleSeconds` of
// speech, under 0.7 of the overlap on the voted speaker.
Gate gate(const Vote& vote, double seconds, const Owner& owner);

}  // namespace VoiceBench
