// Measures the spread of the diarizer's raw voice embeddings over a corpus of
// espeak-ng voices and writes the standardising constants as C++ source.
// The voices and texts here are kept apart from those the tests speak.
//
//   voice-constants Sources/Platform/VoiceFeatureConstants.cpp
#include "ChannelLoader.h"
#include "ChildProcess.h"
#include "OfflineDiarizer.h"
#include "VoiceFeatures.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: voice-constants <output.cpp>\n");
        return 2;
    }
    QTemporaryDir work;
    std::vector<std::vector<float>> raws;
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
                if (length < config.minWindowSeconds) continue;
                const size_t first = size_t(std::lround(region.start * 100));
                const size_t last = size_t(std::lround(region.end * 100));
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

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    QTextStream text(&out);
    const auto list = [](const std::vector<double>& values) {
        QStringList parts;
        for (double v : values) parts << QString::number(v, 'g', 9) + QStringLiteral("f");
        return parts.join(QStringLiteral(", "));
    };
    text << "// Written by tools/voice-constants from " << raws.size()
         << " windows of espeak-ng voices; do not edit by hand.\n"
         << "#include \"VoiceFeatures.h\"\n\n"
         << "const std::array<float, VoiceFeatures::kFeatures>& VoiceFeatures::corpusMean() {\n"
         << "    static const std::array<float, kFeatures> values{" << list(mean) << "};\n    return values;\n}\n\n"
         << "const std::array<float, VoiceFeatures::kFeatures>& VoiceFeatures::corpusSpread() {\n"
         << "    static const std::array<float, kFeatures> values{" << list(spread) << "};\n    return values;\n}\n";
    std::printf("%zu windows\n", raws.size());
    return 0;
}
