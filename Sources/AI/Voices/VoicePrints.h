#pragma once

#include <QString>

#include <QSet>

#include <array>
#include <functional>
#include <map>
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
          dims(printLength(list)),
          diarizer(std::move(settings)),
          voices(std::move(list)) {}
    bool operator==(const Sidecar&) const = default;

    // The length of the prints: the first voice's that has one (a voice of
    // no voiced speech has none).
    static int printLength(const std::vector<Voice>& list);
    // A copy whose voices say whether the finished transcript uses their label.
    Sidecar markingHeard(const QSet<QString>& heardLabels) const;
    // A copy whose voices carry the labels `labels` maps theirs to (others
    // keep theirs), in the voices' order.
    Sidecar relabelled(const std::map<QString, QString>& labels) const;
};

// Diarizer cluster id to centroid embedding.
using Centroids = std::map<QString, std::vector<float>>;
// Absorbed cluster id to the id of the cluster it was merged into.
using MergedClusters = std::map<QString, QString>;
// Surviving cluster id to its transcript label.
using ClusterLabels = std::map<QString, QString>;

// A voice's print made of the clusters it holds (ascending ids).
using PrintOf = std::function<std::vector<float>(const std::vector<QString>& clusters)>;

// One voice per labelled cluster that has a centroid, its embedding what
// `printOf` makes of its clusters, else the speaking-time weighted
// combination of their centroids; "Mic" first, then by label in natural
// order ("Remote 2" before "Remote 10").
std::vector<Voice> voices(const Centroids& centroids, const std::vector<Segment>& segments,
                          const MergedClusters& merged, const ClusterLabels& labels, const QString& channel,
                          const PrintOf& printOf = {});

// The vector scaled to length 1; unchanged when its length is not positive.
std::vector<float> unit(const std::vector<float>& vector);
// Unit sum of the unit vectors, each times its weight (all equal when the
// weights add up to nothing); vectors of another length than the first are left out.
std::vector<float> combine(const std::vector<std::vector<float>>& vectors, const std::vector<double>& weights);
// Prints' cosines are read on the matcher's scale: the cosine of the angle
// between two prints made kAngleSpread times wider (a half turn at most).
// The prints' anchor keeps every voice inside a narrow cone, where the plain
// cosine of two different people still reads about 0.8; widened, one person
// across calls reads about 0.97, the median pair of different people about
// -1, and the thresholds fall on the voice bench's grid; no two scores change
// places. Measured by tools/diarizer-calibration.
inline constexpr double kAngleSpread = 4.7;
// A plain cosine on the matcher's scale.
float spreadCosine(float plain);
// The cosine on the matcher's scale; 0 for an empty vector, different
// lengths or a zero vector.
float cosine(const std::vector<float>& a, const std::vector<float>& b);
// The cosine on the matcher's scale of two unit vectors at Euclidean distance `distance`.
float cosineForUnitDistance(float distance);

}  // namespace VoicePrints
