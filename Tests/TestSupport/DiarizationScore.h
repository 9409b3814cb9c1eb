#pragma once

#include <QString>

#include <vector>

// Diarization error rate: missed, false-alarm and confused speech over the
// reference's speech, with the best one-to-one mapping of hypothesis speakers
// to reference speakers and no scoring within `collar` seconds of a
// reference boundary.
namespace DiarizationScore {

struct Span {
    double start = 0;
    double end = 0;
    QString speaker;
};

struct Score {
    double missed = 0;
    double falseAlarm = 0;
    double confused = 0;
    double reference = 0;  // scored reference speech, seconds
    double rate() const { return reference > 0 ? (missed + falseAlarm + confused) / reference : 0; }
};

Score score(const std::vector<Span>& reference, const std::vector<Span>& hypothesis, double collar = 0.25);

}  // namespace DiarizationScore
