#pragma once

#include "FrameGaussian.h"
#include "VoiceClassStats.h"
#include "VoiceFeatures.h"

#include <QString>
#include <QUuid>

#include <map>
#include <optional>
#include <vector>

// Who speaks when on one channel of a call.
struct DiarizerConfig {
    // Clusters merge while their centroids are closer than this (unit distance).
    float clusteringThreshold = 0.7f;
    std::optional<int> minSpeakers;
    std::optional<int> maxSpeakers;
    // A cluster of less speech than this (seconds) is too short to tell a
    // voice by: it joins its nearest cluster, as long as one is longer. 0: off.
    float minClusterSeconds = 0;
    // Speech shorter than a window: on, it is embedded and joins the nearest
    // centroid; off, it takes the speaker of the nearest window in time.
    bool reembedUnassigned = false;
    // After clustering, a window of a cluster of less speech than this
    // (seconds) moves to the cluster whose voiced frames explain its own
    // best, its own cluster's taken without it: windows alike only in how
    // sentences end leave no cluster of their own. 0: off.
    float reassignBelowSeconds = 0;
    float minWindowSeconds = 1.0f;
    float maxWindowSeconds = 3.0f;

    static DiarizerConfig preset() { return {}; }
};

struct DiarizedSegment {
    QUuid id;
    QString speakerId;
    std::vector<float> embedding;
    float start = 0;  // seconds from the first sample
    float end = 0;
    float quality = 0;  // cosine of the segment's embedding to its speaker's centroid
};

struct Diarization {
    std::vector<DiarizedSegment> segments;  // in time order
    std::optional<std::map<QString, std::vector<float>>> speakers;  // id to centroid
    // Id to the Gaussian of its voiced speech frames; empty from a diarizer that keeps no frames.
    std::map<QString, FrameGaussian> voicedFrames;
    // Id to its voiced frames counted in the classes of speech sounds (the
    // voice prints are made of them); empty from a diarizer that keeps no frames.
    std::map<QString, VoiceClassStats> voiceClasses;
};

// The diarizer as the call pipeline drives it; tests put in their own.
class SpeakerDiarizer {
public:
    virtual ~SpeakerDiarizer() = default;
    // Readies whatever the diarizer needs; throws when it cannot.
    virtual void prepare() {}
    // 16 kHz mono samples; throws on failure.
    virtual Diarization process(const std::vector<float>& samples) = 0;
    // A channel of `total` samples read through `read`; a diarizer that can
    // reads it a part at a time, others take it whole.
    virtual Diarization process(size_t total, const VoiceFeatures::SampleReader& read);
};

// Quillory's own diarizer: speech regions from an energy gate, spectral voice
// embeddings over windows of 1 to 3 seconds, agglomerative clustering of
// centroids. Speaker ids are "1", "2", ... in order of first appearance.
class OfflineDiarizer : public SpeakerDiarizer {
public:
    explicit OfflineDiarizer(DiarizerConfig config = DiarizerConfig::preset()) : m_config(config) {}
    Diarization process(const std::vector<float>& samples) override;
    Diarization process(size_t total, const VoiceFeatures::SampleReader& read) override;
    // A channel's frames (VoiceFeatures::frames), so one channel can be
    // diarized at several settings from one reading.
    Diarization process(const std::vector<VoiceFeatures::Frame>& frames) const;
    const DiarizerConfig& config() const { return m_config; }

    // The name stored with voice prints; it changes whenever the embedding does.
    static QString engineName();

    struct Region {
        float start = 0;
        float end = 0;
        bool operator==(const Region&) const = default;
    };
    // Stretches of speech by level, on frames of 10 ms.
    static std::vector<Region> speechRegions(const std::vector<float>& levelsDB, float* speechDB = nullptr);

    // Distance of two vectors scaled to unit length (a zero or empty one
    // stays as it is), over the positions both have.
    static float unitDistance(const std::vector<float>& a, const std::vector<float>& b);
    // The angle (radians) between two unit vectors that lie `distance` apart.
    static double angleOfUnitDistance(double distance);
    // The angle between two vectors (radians) from their unit distance.
    static double unitAngle(const std::vector<float>& a, const std::vector<float>& b);
    // The vector scaled to length 1 (sums in single precision, in order);
    // unchanged when its length is not positive.
    static std::vector<float> unitLength(const std::vector<float>& vector);

    struct Item {
        std::vector<float> embedding;
        double weight = 1;
    };
    // Each item's cluster index: closest centroids merge while nearer than
    // the threshold, or while more than the most speakers remain; then
    // clusters lighter than the least cluster seconds (item weights are
    // seconds) join their nearest one, lightest first, and they are also the
    // first to go while too many remain. Never fewer than the least speakers.
    // Cluster indices are dense, from 0.
    static std::vector<int> cluster(const std::vector<Item>& items, const DiarizerConfig& config);

private:
    DiarizerConfig m_config;
};
