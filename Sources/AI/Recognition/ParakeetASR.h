#pragma once

#include "RecognisedSegment.h"

#include <QSet>
#include <QString>

#include <optional>
#include <span>
#include <vector>

// Turns what the Parakeet recogniser returns into the shapes the call stages
// work with: timed words, and segments of the Whisper recogniser's kind that
// carry their word timings (for the cloud service's words too). Stateless.
namespace ParakeetASR {

struct TimedWord {
    QString word;
    double start = 0;  // seconds from the first sample of the decoded audio
    double end = 0;

    bool operator==(const TimedWord&) const = default;
};

// One token of a recognition with its times, as the recogniser reports it; a
// token starting with "▁" (U+2581) or a space begins a word.
struct TokenTiming {
    QString token;
    double start = 0;
    double end = 0;

    bool operator==(const TokenTiming&) const = default;
};

// The languages the call stages may decode with Parakeet: "en".
const QSet<QString>& supportedLanguages();
// False for no language; else whether the lower-cased code is supported.
bool serves(const std::optional<QString>& language);

// The words of a recognition's token timings, in order: tokens merged at the
// word marks, empty, "<blank>" and "<pad>" tokens skipped, blank words dropped.
std::vector<TimedWord> timedWords(std::span<const TokenTiming> tokens);

// Segments cut at sentence ends, at gaps above 0.8 s and before a word ending
// more than 30 s after the segment's first start.
std::vector<RecognisedSegment> segments(std::span<const TimedWord> words);

// Whether a word closes a sentence: closing quotes and brackets set aside, it
// ends in ".", "!" or "?" after more than one character, one of them a letter.
bool endsSentence(const QString& word);

}  // namespace ParakeetASR
