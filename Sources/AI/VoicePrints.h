#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

// The voice prints of a call's diarized channel, as plain records.
namespace VoicePrints {

// One diarized stretch of speech: the diarizer's speaker id and its seconds.
struct Segment {
    QString id;
    float start = 0;
    float end = 0;
    bool operator==(const Segment&) const = default;
};

struct DiarizerSettings {
    QString engine;
    double clusteringThreshold = 0;
    std::optional<int> minSpeakers;
    std::optional<int> maxSpeakers;
    double minClusterSeconds = 0;
    double mergeDistance = 0;
    bool operator==(const DiarizerSettings&) const = default;
};

// One speaker label of one channel.
struct Voice {
    QString label;
    QString channel;
    double seconds = 0;
    int segments = 0;
    std::vector<QString> clusters;
    std::vector<std::array<double, 2>> spans;
    std::optional<bool> inTranscript;
    std::vector<float> embedding;
    bool operator==(const Voice&) const = default;
};

struct Sidecar {
    int version = 1;
    QString audio;
    QString created;
    QString metric = QStringLiteral("cosine");
    int dims = 0;
    DiarizerSettings diarizer;
    std::vector<Voice> voices;

    Sidecar() = default;
    Sidecar(QString audioName, QString createdAt, DiarizerSettings settings, std::vector<Voice> list)
        : audio(std::move(audioName)),
          created(std::move(createdAt)),
          dims(list.empty() ? 0 : int(list.front().embedding.size())),
          diarizer(std::move(settings)),
          voices(std::move(list)) {}
    bool operator==(const Sidecar&) const = default;
};

}  // namespace VoicePrints
