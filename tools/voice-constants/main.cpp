// Measures the spread of the diarizer's raw voice embeddings over a corpus of
// espeak-ng voices and writes the standardising constants as C++ source; and
// fits the background model of speech sounds the voice prints are counted in
// (VoiceClassStats) to the same corpus's voiced frames.
// The voices and texts here are kept apart from those the tests speak.
//
//   voice-constants Sources/Platform/VoiceFeatureConstants.cpp Sources/Platform/VoiceClassConstants.cpp
#include "ChannelLoader.h"
#include "ChildProcess.h"
#include "OfflineDiarizer.h"
#include "VoiceClassStats.h"
#include "VoiceFeatures.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const char* const kCorpusVoices[] = {
    "en-gb-scotland+f1", "en-gb-scotland+m1", "en-029+f2",       "en-029+m2",    "en-gb-x-rp+f4",
    "en-gb-x-rp+m4",     "en-gb-x-gbclan+f5", "en-gb-x-gbclan+m5", "en-gb-x-gbcwmd+m6", "en-gb-x-rp+m8",
    "en-029+Annie",      "en-gb-scotland+Andy", "en-gb-x-rp+linda", "en-029+david", "en-gb-x-gbclan+edward",
    "en-gb-x-gbcwmd+paul", "en-gb-scotland+belinda", "en-029+benjamin", "en-gb-x-rp+klatt2", "en-gb-x-gbcwmd+f2",
    "en-us+f2",          "en-us+m2",          "en-us+f4",        "en-us+m4",     "en+f1",
    "en+m1",             "en+f5",             "en+m6",           "en-us+Annie",  "en+Andy",
};

const char* const kCorpusTexts[] = {
    "The harbour lights came on one by one while the fishing boats returned with the evening tide. "
    "Nobody on the pier seemed in a hurry, and the gulls argued over whatever the nets had left behind.",
    "Please remember to bring the signed forms, two copies of the floor plan and a list of every supplier "
    "we spoke with last spring, because the auditors will ask about each of them in turn.",
    "Seventeen kilometres of gravel road separate the village from the nearest railway station, so most "
    "visitors arrive by bus, and the timetable changes whenever the snow closes the mountain pass.",
    "I honestly think we should wait until the measurements are repeated; the first batch looked far too "
    "clean, and a result that tidy usually means somebody forgot to switch the instrument off calibration mode.",
};

using Point = std::array<double, VoiceClassStats::kDims>;

// A mixture of Gaussians with diagonal spreads fitted by expectation and
// maximisation, from points picked by a fixed sequence: the same corpus
// always gives the same model.
VoiceClassStats::Background fitBackground(const std::vector<Point>& points) {
    constexpr int K = VoiceClassStats::kClasses, D = VoiceClassStats::kDims;
    constexpr int kIterations = 25;
    Point mean{}, spread{};
    for (const Point& x : points)
        for (int d = 0; d < D; ++d) mean[size_t(d)] += x[size_t(d)];
    for (double& m : mean) m /= double(points.size());
    for (const Point& x : points)
        for (int d = 0; d < D; ++d) spread[size_t(d)] += std::pow(x[size_t(d)] - mean[size_t(d)], 2);
    for (double& v : spread) v /= double(points.size());
    std::vector<double> weight(K, 1.0 / K), mu(K * D), var(K * D);
    std::uint64_t state = 42;
    for (int k = 0; k < K; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const Point& x = points[size_t((state >> 33) % points.size())];
        for (int d = 0; d < D; ++d) {
            mu[size_t(k * D + d)] = x[size_t(d)];
            var[size_t(k * D + d)] = spread[size_t(d)];
        }
    }
    std::vector<double> post(K);
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        std::vector<double> n(K), s1(K * D), s2(K * D);
        for (const Point& x : points) {
            double most = -1e300;
            for (int k = 0; k < K; ++k) {
                double l = std::log(weight[size_t(k)]);
                for (int d = 0; d < D; ++d) {
                    const double v = var[size_t(k * D + d)], e = x[size_t(d)] - mu[size_t(k * D + d)];
                    l -= 0.5 * (std::log(v) + e * e / v);
                }
                post[size_t(k)] = l;
                most = std::max(most, l);
            }
            double sum = 0;
            for (double& p : post) sum += p = std::exp(p - most);
            for (int k = 0; k < K; ++k) {
                const double p = post[size_t(k)] / sum;
                n[size_t(k)] += p;
                for (int d = 0; d < D; ++d) {
                    s1[size_t(k * D + d)] += p * x[size_t(d)];
                    s2[size_t(k * D + d)] += p * x[size_t(d)] * x[size_t(d)];
                }
            }
        }
        for (int k = 0; k < K; ++k) {
            const double count = std::max(n[size_t(k)], 1e-3);
            weight[size_t(k)] = count / double(points.size());
            for (int d = 0; d < D; ++d) {
                const double m = s1[size_t(k * D + d)] / count;
                mu[size_t(k * D + d)] = m;
                // A class of few frames must not collapse onto them.
                var[size_t(k * D + d)] = std::max(0.01 * spread[size_t(d)], s2[size_t(k * D + d)] / count - m * m);
            }
        }
    }
    VoiceClassStats::Background model;
    for (int k = 0; k < K; ++k) {
        model.weight[size_t(k)] = float(weight[size_t(k)]);
        for (int d = 0; d < D; ++d) {
            model.mean[size_t(k)][size_t(d)] = float(mu[size_t(k * D + d)]);
            model.variance[size_t(k)][size_t(d)] = float(var[size_t(k * D + d)]);
        }
    }
    return model;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: voice-constants <VoiceFeatureConstants.cpp> <VoiceClassConstants.cpp>\n");
        return 2;
    }
    QTemporaryDir work;
    std::vector<std::vector<float>> raws;
    std::vector<Point> points, telephonePoints;
    int file = 0;
    for (const char* voice : kCorpusVoices) {
        for (const char* text : kCorpusTexts) {
            const QString wav = work.filePath(QStringLiteral("v%1.wav").arg(file++));
            const auto spoken = ChildProcess::run(
                QStringLiteral("espeak-ng"),
                {QStringLiteral("-v"), QString::fromUtf8(voice), QStringLiteral("-w"), wav, QStringLiteral("--"),
                 QString::fromUtf8(text)},
                std::chrono::seconds(60));
            if (!spoken.succeeded()) {
                std::fprintf(stderr, "espeak-ng failed for %s\n", voice);
                return 1;
            }
            const std::vector<float> samples = ChannelLoader::load(wav, 0);
            // The diarizer's own regions and windows, before standardising.
            const auto frames = VoiceFeatures::frames(samples);
            std::vector<float> levels;
            for (const auto& frame : frames) levels.push_back(frame.levelDB);
            float speechDB = 0;
            const DiarizerConfig config;
            for (const auto& region : OfflineDiarizer::speechRegions(levels, &speechDB)) {
                const float length = region.end - region.start;
                const size_t first = size_t(std::lround(region.start * 100));
                const size_t last = size_t(std::lround(region.end * 100));
                for (const size_t f : VoiceClassStats::stretchFrames(frames, first, last)) {
                    points.push_back(VoiceClassStats::point(frames[f]));
                    telephonePoints.push_back(VoiceClassStats::point(frames[f], VoiceClassStats::Band::telephone));
                }
                if (length < config.minWindowSeconds) continue;
                const size_t parts = size_t(std::ceil(length / config.maxWindowSeconds));
                for (size_t p = 0; p < parts; ++p) {
                    auto raw = VoiceFeatures::rawEmbedding(frames, first + (last - first) * p / parts,
                                                           first + (last - first) * (p + 1) / parts, speechDB);
                    if (!raw.empty()) raws.push_back(std::move(raw));
                }
            }
        }
    }
    if (raws.empty()) return 1;
    std::vector<double> mean(VoiceFeatures::kFeatures, 0.0), spread(VoiceFeatures::kFeatures, 0.0);
    for (const auto& raw : raws)
        for (int d = 0; d < VoiceFeatures::kFeatures; ++d) mean[size_t(d)] += raw[size_t(d)];
    for (double& m : mean) m /= double(raws.size());
    for (const auto& raw : raws)
        for (int d = 0; d < VoiceFeatures::kFeatures; ++d) spread[size_t(d)] += std::pow(raw[size_t(d)] - mean[size_t(d)], 2);
    for (double& s : spread) s = std::max(1e-3, std::sqrt(s / double(raws.size())));

    QSaveFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly)) return 1;
    QTextStream text(&out);
    const auto list = [](const auto& values) {
        QStringList parts;
        for (const auto v : values) parts << QString::number(double(v), 'g', 9) + QStringLiteral("f");
        return parts.join(QStringLiteral(", "));
    };
    text << "// Written by tools/voice-constants from " << raws.size()
         << " windows of espeak-ng voices; do not edit by hand.\n"
         << "#include \"VoiceFeatures.h\"\n\n"
         << "const std::array<float, VoiceFeatures::kFeatures>& VoiceFeatures::corpusMean() {\n"
         << "    static const std::array<float, kFeatures> values{" << list(mean) << "};\n    return values;\n}\n\n"
         << "const std::array<float, VoiceFeatures::kFeatures>& VoiceFeatures::corpusSpread() {\n"
         << "    static const std::array<float, kFeatures> values{" << list(spread) << "};\n    return values;\n}\n";
    text.flush();
    if (!out.commit()) return 1;
    std::printf("%zu windows\n", raws.size());

    QSaveFile classes(QString::fromLocal8Bit(argv[2]));
    if (!classes.open(QIODevice::WriteOnly)) return 1;
    QTextStream code(&classes);
    const auto row = [&list](const auto& values) { return QStringLiteral("{") + list(values) + QStringLiteral("}"); };
    code << "// Written by tools/voice-constants from " << points.size()
         << " voiced frames of espeak-ng voices; do not edit by hand.\n"
         << "#include \"VoiceClassStats.h\"\n\n"
         << "const VoiceClassStats::Background& VoiceClassStats::background(Band band) {\n";
    // The whole band's model, then the telephone band's, of the same frames.
    for (const auto& [name, bandPoints] : {std::pair{"whole", &points}, std::pair{"telephone", &telephonePoints}}) {
        const VoiceClassStats::Background model = fitBackground(*bandPoints);
        code << "    static const Background " << name << "{\n        " << row(model.weight) << ",\n        {{";
        for (int k = 0; k < VoiceClassStats::kClasses; ++k) code << (k ? ",\n          " : "") << row(model.mean[size_t(k)]);
        code << "}},\n        {{";
        for (int k = 0; k < VoiceClassStats::kClasses; ++k) code << (k ? ",\n          " : "") << row(model.variance[size_t(k)]);
        code << "}}};\n";
    }
    code << "    return band == Band::whole ? whole : telephone;\n}\n";
    code.flush();
    if (!classes.commit()) return 1;
    std::printf("%zu voiced frames in %d classes\n", points.size(), VoiceClassStats::kClasses);
    return 0;
}
