#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

// Whether a call's processing has finished, and whether its transcript covers
// the speech that was recorded.
namespace Completeness {

struct Span {
    float start = 0;
    float end = 0;
    float length() const { return end - start; }
    bool operator==(const Span&) const = default;
};

struct Coverage {
    float coveredSeconds = 0;
    float speechSeconds = 0;
    float fraction() const;
    // Below 45 s of speech the coverage is not judged at all.
    bool judged() const { return speechSeconds >= 45.0f; }
    bool partial() const { return judged() && fraction() < 0.35f; }
};

struct PersistedTurn {
    float start = 0;
    int words = 0;
    bool operator==(const PersistedTurn&) const = default;
};

using SpeechMask = std::vector<bool>;

// "recorded", "transcribing", "transcribed"
const QSet<QString>& transitStatuses();
// In transit and older than 12 hours.
bool stalled(const QString& status, double ageSeconds);
bool captureTruncated(double wallSeconds, double audioSeconds);
// Frames divided by the sample rate; nothing for a file that cannot be read.
std::optional<double> audioSeconds(const QString& path);
// "1h 2m 3s", "45m", "12 min" ...
std::optional<double> durationSeconds(const QString& text);
std::optional<double> noteAge(const std::optional<QString>& date, const QDateTime& now);

SpeechMask speechMask(const std::vector<float>& levels, float enter);
SpeechMask unionMask(const std::vector<SpeechMask>& masks);
std::vector<Span> merged(std::vector<Span> spans);
// Frames are 20 ms long.
Coverage coverage(const std::vector<Span>& turns, const SpeechMask& speech);

std::vector<PersistedTurn> persistedTurns(const QString& conversation);
std::vector<Span> reconstructedSpans(const std::vector<PersistedTurn>& turns, float wordsPerSecond);

}  // namespace Completeness
