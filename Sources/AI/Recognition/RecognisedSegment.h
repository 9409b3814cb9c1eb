#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// One segment of recognised speech as the call stages pass it on, whatever
// engine produced it. Times are seconds from the start of the decoded audio.
struct RecognisedSegment {
    struct Word {
        QString word;
        std::vector<int> tokens;
        float start = 0;
        float end = 0;
        float probability = 0;
        bool operator==(const Word&) const = default;
    };

    int id = 0;
    int seek = 0;
    float start = 0;
    float end = 0;
    QString text;
    std::vector<int> tokens;
    std::vector<QHash<int, float>> tokenLogProbs;
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<Word>> words;

    bool hasWords() const { return words && !words->empty(); }
    bool operator==(const RecognisedSegment&) const = default;
};
