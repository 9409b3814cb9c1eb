#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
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

// How a voice bench sample's person is known.
enum class Evidence { ownerConfirmed, quoteGrounded, manual, modelNamed };

// One voice of a past call tied to a person.
struct Sample {
    QString call;
    QString person;
    Evidence evidence = Evidence::ownerConfirmed;
    QString label;
    double seconds = 0;
    std::vector<float> embedding;
    std::optional<QString> note;
    bool operator==(const Sample&) const = default;
};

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

}  // namespace VoiceBench
