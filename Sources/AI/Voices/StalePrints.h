#pragma once

#include "VoiceBench.h"
#include "VoiceGallery.h"
#include "VoicePrints.h"

#include <QHash>
#include <QString>

#include <map>
#include <optional>
#include <vector>

// Gallery prints made by earlier voice features, and which voice of their
// call, diarized again with today's features, each one is; likewise the
// prints of a call run again, whose new voices may be numbered otherwise.
// Pure; the gallery's carry-forward at start-up and the call run read and
// write the files.
namespace StalePrints {

// A gallery print not set aside, and whose it is: one that scores nothing
// against today's prints (of other features, or naming none), or one of a
// call run again.
struct Print {
    QString person;
    bool negative = false;
    VoiceGallery::Sample sample;
    bool operator==(const Print&) const = default;
};

// The gallery's stale prints by call, in the gallery's order.
std::map<QString, std::vector<Print>> byCall(const VoiceGallery& gallery, const QString& engine, int dims);

// Where the print's voice spoke, to find it among the call's voices again:
// the voice the print came from in the call's sidecar (same channel, label
// and print, else same channel, label and length of print), every voice of
// that channel as a turn of its label; else the note's turns, each speaker
// through the aliases, with the person's for a sample and the label's for a
// negative. None when neither tells.
struct Reference {
    std::vector<VoiceBench::TimedTurn> turns;
    QStringList speakers;  // the turn speakers that are the print's voice
};
std::optional<Reference> reference(const Print& print, const std::optional<VoicePrints::Sidecar>& sidecar,
                                   const std::optional<QString>& noteText, const QHash<QString, QString>& aliases);

// The least share of a voice's overlap that must fall on the print's turns.
inline constexpr double kPurity = 0.7;

// The voice of `voices` (the call's channel diarized anew) that is the
// print's: of its channel, most of its overlap (kPurity) on the reference's
// speakers, the longest such. None when no voice is.
std::optional<VoicePrints::Voice> voiceOf(const Print& print, const Reference& reference,
                                          const std::vector<VoicePrints::Voice>& voices);

// What became of one stale print: a voice of today's features that passes
// the enrolment gate, or none (it is set aside).
struct Outcome {
    Print print;
    std::optional<VoicePrints::Voice> voice;
    // The voice made again as it was: the print stays as it was learnt (it
    // may be several of the voice's labels together), whatever the gate says.
    bool asItWas = false;
};

// The outcomes put into the gallery as it is now: each print still there (a
// sample or a negative as it was, of the same call, label, channel and
// print, under any person) takes its voice's print, seconds and `engine`
// (unless its voice is as it was), and with `Labels::taken` its label too,
// or is set aside. Every print is changed in place, so two prints trading
// labels never meet under one.
enum class Labels { kept, taken };
struct Applied {
    int remade = 0;
    int setAside = 0;
    int relabelled = 0;  // of those remade, the ones now under another label
    bool operator==(const Applied&) const = default;
};
Applied apply(VoiceGallery& gallery, const std::vector<Outcome>& outcomes, const QString& engine,
              Labels labels = Labels::kept);

// The call's prints in the gallery that are not set aside, samples and
// negatives alike, in the gallery's order.
std::vector<Print> ofCall(const VoiceGallery& gallery, const QString& call);

// A call run again: each of its prints, learnt from a voice of `before` (the
// sidecar the run replaced; without it, the note's turns as they were), is
// taken by the voice of `after` that spoke where that voice did, under its
// label, print, seconds and engine (its label alone when that voice is as it
// was), or is set aside. A print left on a label that names another voice
// now would be that voice's for every later edit.
Applied rerun(VoiceGallery& gallery, const std::optional<VoicePrints::Sidecar>& before,
              const VoicePrints::Sidecar& after, const std::optional<QString>& noteText,
              const QHash<QString, QString>& aliases);
// What `rerun` does to each of `prints` (the call's, as they were): put
// into the gallery with `apply(..., Labels::taken)`, they take their places
// once; applied again, the prints already moved no longer match.
std::vector<Outcome> rerunOutcomes(const std::vector<Print>& prints, const std::optional<VoicePrints::Sidecar>& before,
                                   const VoicePrints::Sidecar& after, const std::optional<QString>& noteText,
                                   const QHash<QString, QString>& aliases);

}  // namespace StalePrints
