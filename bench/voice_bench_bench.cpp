// The voice bench's scoring over 5,000 seeded samples of 500 people beside a
// plain all-pairs cosine loop over the same floats in one array, with a
// digest check that every score equals the plain per-pair cosine and centroid.
//   build/release/bench/voice_bench_bench [samples] [people]

#include "SplitMix64.h"
#include "VoiceBench.h"
#include "VoicePrints.h"

#include <QCryptographicHash>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

constexpr int kDims = 256;

double peakMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

float uniform(SplitMix64& random) {
    return float(double(random.next() >> 11) / 9007199254740992.0) * 2.0f - 1.0f;
}

// Each call holds two voices of two people; person p speaks in samples / people calls.
std::vector<VoiceBench::Sample> seededSamples(int count, int people) {
    SplitMix64 random(20261001);
    std::vector<std::vector<float>> centres(size_t(people), std::vector<float>(kDims, 0.0f));
    for (auto& centre : centres)
        for (float& x : centre) x = uniform(random);
    const char* apps[] = {"Call Zoom", "Call Teams", "Call Meet", "?"};
    std::vector<VoiceBench::Sample> samples;
    for (int j = 0; j < count; ++j) {
        VoiceBench::Sample sample;
        sample.call = QStringLiteral("call %1").arg(j / 2);
        sample.person = QStringLiteral("person %1").arg(j % people);
        sample.app = QString::fromLatin1(apps[j % 4]);
        sample.label = QStringLiteral("Remote %1").arg(j % 2 + 1);
        sample.seconds = 15 + j % 100;
        sample.purity = 0.7 + 0.003 * (j % 100);
        sample.embedding = centres[size_t(j % people)];
        for (float& x : sample.embedding) x += 1.2f * uniform(random);
        samples.push_back(std::move(sample));
    }
    return samples;
}

void addOutcomes(QCryptographicHash& digest, const std::vector<VoiceBench::Outcome>& outcomes) {
    for (const VoiceBench::Outcome& outcome : outcomes) {
        digest.addData(outcome.truth.toUtf8());
        digest.addData(QByteArrayView(outcome.truthInGallery ? "1" : "0"));
        for (const VoiceBench::Ranked& ranked : outcome.ranked) {
            digest.addData(ranked.person.toUtf8());
            digest.addData(QByteArrayView(reinterpret_cast<const char*>(&ranked.score), sizeof ranked.score));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int people = argc > 2 ? std::atoi(argv[2]) : 500;
    const std::vector<VoiceBench::Sample> samples = seededSamples(count, people);
    const double floorMB = double(count) * kDims * 4 / 1e6 + double(count) * double(count - 1) / 2 * 4 / 1e6;
    std::printf("voice bench: %d samples of %d people, %d floats; floor (embeddings + pair lists) %.1f MB\n", count,
                people, kDims, floorMB);

    // The whole report first, so the peak below is the report's own.
    QString report;
    const double reportSeconds = seconds([&] { report = VoiceBench::report(samples, {}); });
    std::printf("report                 %8.2f s   peak resident %.1f MB (%.2fx the floor)\n", reportSeconds, peakMB(),
                peakMB() / floorMB);

    // Anchor: every pair once, three sums in one loop over one array.
    std::vector<float> flat(size_t(count) * kDims);
    for (int i = 0; i < count; ++i)
        std::memcpy(&flat[size_t(i) * kDims], samples[size_t(i)].embedding.data(), kDims * sizeof(float));
    double anchorSum = 0;
    const double anchor = seconds([&] {
        for (int i = 0; i < count; ++i) {
            const float* a = &flat[size_t(i) * kDims];
            for (int j = i + 1; j < count; ++j) {
                const float* b = &flat[size_t(j) * kDims];
                float dot = 0, aa = 0, bb = 0;
                for (int d = 0; d < kDims; ++d) {
                    dot += a[d] * b[d];
                    aa += a[d] * a[d];
                    bb += b[d] * b[d];
                }
                anchorSum += dot / (std::sqrt(aa) * std::sqrt(bb));
            }
        }
    });
    std::printf("anchor all-pairs loop  %8.2f s   (checksum %.3f)\n", anchor, anchorSum);

    VoiceBench::Pairs pairs;
    const double pairSeconds = seconds([&] { pairs = VoiceBench::pairs(samples); });
    std::printf("pairs                  %8.2f s   %.2fx the anchor\n", pairSeconds, pairSeconds / anchor);
    pairs = {};

    for (VoiceBench::Scorer scorer : VoiceBench::allScorers) {
        std::vector<VoiceBench::Outcome> outcomes;
        const double fast = seconds([&] { outcomes = VoiceBench::leaveOneCallOut(samples, scorer); });
        QCryptographicHash fastDigest(QCryptographicHash::Sha256);
        addOutcomes(fastDigest, outcomes);
        outcomes.clear();
        outcomes.shrink_to_fit();

        // The same outcomes from the plain per-pair cosine and centroid.
        QCryptographicHash plainDigest(QCryptographicHash::Sha256);
        const double plain = seconds([&] {
            for (const VoiceBench::Sample& query : samples) {
                std::vector<VoiceBench::Sample> gallery;
                bool truthInGallery = false;
                for (const VoiceBench::Sample& other : samples) {
                    if (other.call == query.call) continue;
                    gallery.push_back(other);
                    truthInGallery = truthInGallery || other.person == query.person;
                }
                addOutcomes(plainDigest, {{query.person, query.app, truthInGallery,
                                           VoiceBench::rank(query, gallery, scorer)}});
            }
        });
        const bool same = fastDigest.result() == plainDigest.result();
        std::printf("leaveOneCallOut %-13s %6.2f s   %.2fx the anchor (goal <= 3x); plain per-pair %.2f s; "
                    "digest %s %s\n",
                    qPrintable(VoiceBench::rawValue(scorer)), fast, fast / anchor, plain,
                    fastDigest.result().toHex().left(16).constData(), same ? "bit-identical" : "DIFFERS");
    }

    for (VoiceBench::Scorer scorer : VoiceBench::allScorers) {
        std::vector<VoiceBench::CurvePoint> curve;
        const double curveSeconds = seconds([&] { curve = VoiceBench::samplesCurve(samples, 6, 20, 20261001, scorer); });
        std::printf("samplesCurve %-13s %8.2f s   k=1 %.3f ... k=%d %.3f\n", qPrintable(VoiceBench::rawValue(scorer)),
                    curveSeconds, curve.front().accuracy, curve.back().k, curve.back().accuracy);
    }
    std::printf("peak resident overall %.1f MB\n", peakMB());
    return report.startsWith(QStringLiteral("VOICE-BENCH")) ? 0 : 1;
}
