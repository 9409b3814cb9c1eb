#include "VoicePrints.h"

#include "OfflineDiarizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace VoicePrints {

namespace {

// The print cosine of two prints this far apart in angle.
float widened(double angle) {
    return float(std::cos(std::min(std::numbers::pi, kAngleSpread * angle)));
}

double roundedToHundredths(float seconds) {
    return std::round(double(seconds) * 100.0) / 100.0;
}

// The order a file browser shows: case-insensitive, digit runs by value.
// Written out because the collator ignores numeric mode in the C locale.
int naturalLabelCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si].digitValue() == 0) ++si;
            while (sj + 1 < ej && b[sj].digitValue() == 0) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (a[si].digitValue() != b[sj].digitValue()) return a[si].digitValue() < b[sj].digitValue() ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool voiceLabelBefore(const Voice& a, const Voice& b) {
    const bool aMic = a.label == QLatin1String("Mic");
    const bool bMic = b.label == QLatin1String("Mic");
    if (aMic != bMic) return aMic;
    return naturalLabelCompare(a.label, b.label) < 0;
}

}  // namespace

int Sidecar::printLength(const std::vector<Voice>& list) {
    for (const Voice& voice : list)
        if (!voice.embedding.empty()) return int(voice.embedding.size());
    return 0;
}

Sidecar Sidecar::markingHeard(const QSet<QString>& heardLabels) const {
    Sidecar copy = *this;
    for (Voice& voice : copy.voices) voice.inTranscript = heardLabels.contains(voice.label);
    return copy;
}

Sidecar Sidecar::relabelled(const std::map<QString, QString>& labels) const {
    Sidecar copy = *this;
    for (Voice& voice : copy.voices)
        if (const auto it = labels.find(voice.label); it != labels.end()) voice.label = it->second;
    std::stable_sort(copy.voices.begin(), copy.voices.end(), voiceLabelBefore);
    return copy;
}

std::vector<Voice> voices(const Centroids& centroids, const std::vector<Segment>& segments,
                          const MergedClusters& merged, const ClusterLabels& labels, const QString& channel,
                          const PrintOf& printOf) {
    std::map<QString, double> speakingTime;
    std::map<QString, std::vector<Segment>> filed;
    for (const Segment& segment : segments) {
        speakingTime[segment.id] += double(std::max(0.0f, segment.end - segment.start));
        const auto root = merged.find(segment.id);
        filed[root == merged.end() ? segment.id : root->second].push_back(segment);
    }

    std::vector<Voice> result;
    for (const auto& [id, label] : labels) {
        std::vector<QString> clusters;
        if (centroids.count(id)) clusters.push_back(id);
        for (const auto& [absorbed, into] : merged)
            if (into == id && absorbed != id && centroids.count(absorbed)) clusters.push_back(absorbed);
        if (clusters.empty()) continue;
        // Plain UTF-16 order matches Unicode scalar order for the ids a diarizer gives.
        std::sort(clusters.begin(), clusters.end());

        std::vector<std::vector<float>> vectors;
        std::vector<double> weights;
        double seconds = 0;
        for (const QString& cluster : clusters) {
            vectors.push_back(centroids.at(cluster));
            const auto time = speakingTime.find(cluster);
            const double clusterSeconds = time == speakingTime.end() ? 0.0 : time->second;
            weights.push_back(clusterSeconds);
            seconds += clusterSeconds;
        }

        std::vector<Segment> own;
        if (const auto it = filed.find(id); it != filed.end()) own = it->second;
        std::stable_sort(own.begin(), own.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });

        Voice voice;
        voice.label = label;
        voice.channel = channel;
        voice.seconds = seconds;
        voice.segments = int(own.size());
        voice.clusters = clusters;
        for (const Segment& segment : own)
            voice.spans.push_back({roundedToHundredths(segment.start), roundedToHundredths(segment.end)});
        voice.embedding = printOf ? printOf(clusters) : combine(vectors, weights);
        result.push_back(std::move(voice));
    }

    std::stable_sort(result.begin(), result.end(), voiceLabelBefore);
    return result;
}

std::vector<float> unit(const std::vector<float>& vector) {
    return OfflineDiarizer::unitLength(vector);
}

std::vector<float> combine(const std::vector<std::vector<float>>& vectors, const std::vector<double>& weights) {
    if (vectors.empty()) return {};
    const size_t dims = vectors.front().size();
    double total = 0;
    for (double weight : weights) total += weight;
    std::vector<float> sum(dims, 0.0f);
    for (size_t v = 0; v < vectors.size(); ++v) {
        if (vectors[v].size() != dims) continue;
        const float weight = total > 0 && v < weights.size() ? float(weights[v]) : 1.0f;
        const std::vector<float> direction = unit(vectors[v]);
        for (size_t i = 0; i < dims; ++i) sum[i] += weight * direction[i];
    }
    return unit(sum);
}

float cosine(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    float dot = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    if (!(aa > 0) || !(bb > 0)) return 0;
    return spreadCosine(dot / (std::sqrt(aa) * std::sqrt(bb)));
}

float spreadCosine(float plain) {
    // A print with a hole in it stays not-a-number, which ranks last.
    if (std::isnan(plain)) return plain;
    // Rounding may take a cosine of one vector with itself past 1.
    return widened(std::acos(std::clamp(double(plain), -1.0, 1.0)));
}

float cosineForUnitDistance(float distance) {
    return widened(OfflineDiarizer::angleOfUnitDistance(distance));
}

}  // namespace VoicePrints
