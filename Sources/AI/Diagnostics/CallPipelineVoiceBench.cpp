#include "CallPipeline.h"
#include "VoiceMemory.h"
#include "VoicePrintsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <charconv>
#include <cmath>

namespace {

// The shortest text that reads back as the same double, whole numbers with
// ".0": 0.0, 0.8, 15.0.
QString voiceBenchHeaderNumber(double value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    QString result = QString::fromLatin1(text, int(written.ptr - text));
    if (std::isfinite(value) && !result.contains(QLatin1Char('.')) && !result.contains(QLatin1Char('e')))
        result += QStringLiteral(".0");
    return result;
}

// Seconds as a whole number, the fraction dropped.
QString voiceBenchWholeSeconds(double value) {
    if (!std::isfinite(value) || std::abs(value) >= 9.2e18) return voiceBenchHeaderNumber(value);
    return QString::number(static_cast<qlonglong>(std::trunc(value)));
}

}  // namespace

QString CallPipeline::voiceBenchReport(const QString& samplesPath,
                                       const std::optional<VoiceBench::EvidenceSet>& evidence, double minPurity,
                                       double minSeconds, bool simulate) {
    std::vector<VoiceBench::Sample> read;
    QFile file(samplesPath);
    try {
        if (!file.open(QIODevice::ReadOnly)) throw VoicePrints::FileError(file.errorString());
        read = VoiceBench::decodeSamples(file.readAll());
    } catch (const VoicePrints::FileError&) {
        return QStringLiteral("VOICE-BENCH: cannot read samples from ") + samplesPath;
    }
    const std::vector<VoiceBench::Sample> kept = VoiceBench::filter(read, evidence, minPurity, minSeconds);
    const QString name = QFileInfo(samplesPath).fileName();
    const QString counts = QStringLiteral(", %1 of %2 samples").arg(kept.size()).arg(read.size());

    if (simulate) {
        return QStringLiteral("simulation over ") + name + QStringLiteral(", min purity ") +
               voiceBenchHeaderNumber(minPurity) + counts + QLatin1Char('\n') +
               VoiceMemory::simulationReport(VoiceMemory::simulate(kept));
    }
    QStringList kinds;
    if (evidence) {
        for (VoiceBench::Evidence kind : *evidence) kinds << VoiceBench::rawValue(kind);
        kinds.sort();
    }
    VoiceBench::RunNotes notes;
    notes.dims = kept.empty() ? 0 : int(kept.front().embedding.size());
    notes.mergeDistance = systemMergeDistance;
    return QStringLiteral("re-report of ") + name + QStringLiteral(", evidence=") +
           (evidence ? kinds.join(QLatin1Char(',')) : QStringLiteral("all")) + QStringLiteral(", min purity ") +
           voiceBenchHeaderNumber(minPurity) + QStringLiteral(", min seconds ") + voiceBenchWholeSeconds(minSeconds) +
           counts + QLatin1Char('\n') + VoiceBench::report(kept, notes);
}
