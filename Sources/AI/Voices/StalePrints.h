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
// call, diarized again with today's features, each one is. Pure; the
// gallery's carry-forward at start-up reads and writes the files.
namespace StalePrints {

// A print that neither scores against today's prints nor is set aside.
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
};

// The outcomes put into the gallery as it is now: each print still there
// (same call, label, channel and print, under any person) takes its voice's
// print, seconds and `engine`, or is set aside.
struct Applied {
    int remade = 0;
    int setAside = 0;
    bool operator==(const Applied&) const = default;
};
Applied apply(VoiceGallery& gallery, const std::vector<Outcome>& outcomes, const QString& engine);

// Every print of today's length that does not name its engine names
// `engine`: only today's features make prints of that length. The number named.
int nameEngine(VoiceGallery& gallery, const QString& engine, int dims);

}  // namespace StalePrints
