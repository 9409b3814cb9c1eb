#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "ProbeText.h"
#include "SpeechProbes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <tuple>

namespace {

double speechProbeMinutes(size_t samples) { return double(samples) / ChannelLoader::kSampleRate / 60.0; }

// The channel's level in dB, its RMS summed in single precision; minus
// infinity for an empty or all-zero channel.
double speechProbeLevelDB(const std::vector<float>& samples) {
    if (samples.empty()) return -std::numeric_limits<double>::infinity();
    float squares = 0;
    for (float x : samples) squares += x * x;
    const float rms = std::sqrt(squares / float(samples.size()));
    if (rms <= 0) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(double(rms));
}

// What a call run makes of one diarizer's result: each label with the
// clusters it covers, the clusters merged into another, and each short
// speaker folded into the nearest kept one, with the distance that found it
// (class by class, or of the centroids), or set aside.
QString speechProbeCallRun(const CallPipeline::ChannelDiarization& d) {
    const auto labelOrder = [](const QString& label) {
        if (label == QLatin1String("Mic")) return -1;
        return label.section(QLatin1Char(' '), -1).toInt();
    };
    std::vector<std::pair<QString, QString>> labels(d.labels.begin(), d.labels.end());  // id, label
    std::stable_sort(labels.begin(), labels.end(),
                     [&](const auto& a, const auto& b) { return labelOrder(a.second) < labelOrder(b.second); });
    std::map<QString, QString> host;  // every raw cluster to the kept speaker that carries it
    for (const auto& [raw, root] : d.merged) host[raw] = root;
    for (const auto& s : d.shortSpeakers)
        if (s.folded)
            for (auto& [raw, to] : host)
                if (to == s.id) to = *s.nearest;
    QStringList parts, notes;
    for (const auto& [id, label] : labels) {
        QStringList clusters;
        for (const auto& [raw, to] : host)
            if (to == id) clusters << raw;
        if (clusters.isEmpty()) clusters << id;
        parts << label + u'=' + clusters.join(u',');
    }
    for (const auto& [raw, root] : d.merged)
        if (raw != root) notes << raw + QStringLiteral(" merged into ") + root;
    for (const auto& s : d.shortSpeakers) {
        QString note = ProbeText::format("%s (%.0fs) ", qUtf8Printable(s.id), double(s.seconds));
        note += s.folded ? QStringLiteral("folded into ") + *s.nearest : QStringLiteral("set aside");
        if (s.nearest) note += ProbeText::format(s.byClasses ? " (classes %.2f)" : " (%.2f)", double(s.distance));
        notes << note;
    }
    QString text = parts.join(u' ');
    if (!notes.isEmpty()) text += QStringLiteral("; ") + notes.join(QStringLiteral("; "));
    return QStringLiteral(" call{") + text + u'}';
}

}  // namespace

ProbeReport PipelineProbes::langProbe(const QString& audio) {
    const QString tag = QStringLiteral("LANG-PROBE");
    const QString name = ProbeText::recordingName(audio);
    const std::shared_ptr<CallRecognisers> engines = SpeechProbes::whisperForRun(tag, name);
    if (!engines) return ProbeReport::failure(SpeechProbes::whisperUnavailableText(tag, name));
    ProbeReport report = ProbeReport::finding(tag + u' ' + name);
    for (const auto& [label, channel] : {std::pair{QStringLiteral("mic"), 0}, std::pair{QStringLiteral("sys"), 1}}) {
        const std::optional<std::vector<float>> loaded = SpeechProbes::channelOrLine(report, audio, label, channel);
        if (!loaded) continue;
        const std::vector<float>& samples = *loaded;
        const double minutes = speechProbeMinutes(samples.size());
        const double level = speechProbeLevelDB(samples);
        if (level <= -45.0) {
            report.text += u'\n' + ProbeText::format("  %s: %.1fmin  SILENT (%.1f dB), no language claimed",
                                                     qUtf8Printable(label), minutes, level);
            continue;
        }
        std::optional<QString> failure;
        const std::optional<QString> verdict = CallPipeline::shared().dominantLanguage(samples, *engines, &failure);
        report.text += u'\n' + ProbeText::format("  %s: %.1fmin  %.1fdB  verdict=%s", qUtf8Printable(label), minutes,
                                                 level, verdict ? qUtf8Printable(*verdict) : "abstain (no majority)");
        // A vote lost to a failed request is no finding about the call.
        if (failure) {
            report.text += u'\n' + ProbeText::failedOn(tag, name, QStringLiteral("whisper"), label, *failure);
            report.measured = false;
        }
    }
    return report;
}

ProbeReport PipelineProbes::asrBench(const QString& audio, const std::optional<QString>& language) {
    const QString tag = QStringLiteral("ASR-BENCH");
    const QString name = ProbeText::recordingName(audio);
    ChannelLoader::Pair channels;
    try {
        channels = ChannelLoader::loadPair(audio);
    } catch (const std::exception&) {
        return ProbeReport::failure(tag + u' ' + name + QStringLiteral(": cannot load"));
    }
    const std::vector<float>& mic = channels.first;
    const std::vector<float>& sys = channels.second;
    if (!CallPipeline::channelAlive(mic) || !CallPipeline::channelAlive(sys))
        return ProbeReport::finding(tag + u' ' + name + QStringLiteral(": dead channel, nothing to overlap"));

    // Recognisers A and B are two clients of one server: the concurrent pass
    // measures what that server gives two requests at once.
    const std::shared_ptr<CallRecognisers> a = SpeechProbes::whisperForRun(tag, name);
    const std::shared_ptr<CallRecognisers> b = a ? SpeechProbes::whisperForRun(tag, name) : nullptr;
    if (!a || !b) return ProbeReport::failure(tag + u' ' + name + QStringLiteral(": engines unavailable"));

    CallPipeline& pipeline = CallPipeline::shared();
    // A failed decode is still timed; the first failure per channel is reported.
    std::map<QString, QString> failures;
    const auto decode = [&](const std::vector<float>& samples, const QString& channel, CallRecognisers& engine) {
        try {
            pipeline.decodeChannel(samples, language, false, channel, engine, name);
        } catch (...) {
            failures.try_emplace(channel, SpeechProbes::errorText(std::current_exception()));
        }
    };
    const auto sequential = [&] {
        const auto start = std::chrono::steady_clock::now();
        decode(mic, QStringLiteral("mic"), *a);
        decode(sys, QStringLiteral("sys"), *a);
        return SpeechProbes::secondsSince(start);
    };
    // The microphone on A and the system output on B at once.
    const auto on = [&](CallRecognisers& engine) -> ChannelDecode {
        return [&pipeline, &language, &name, &engine](const std::vector<float>& samples, const QString& channel) {
            return pipeline.decodeChannel(samples, language, false, channel, engine, name);
        };
    };
    const double seq1 = sequential();
    const ConcurrentPass pass = concurrentDecode(mic, sys, on(*a), on(*b));
    if (pass.micError) failures.try_emplace(QStringLiteral("mic"), *pass.micError);
    if (pass.sysError) failures.try_emplace(QStringLiteral("sys"), *pass.sysError);
    const double conc = pass.seconds;
    const double seq2 = sequential();

    ProbeReport report =
        ProbeReport::finding(SpeechProbes::asrBenchLine(name, speechProbeMinutes(mic.size()), language, seq1, conc, seq2));
    for (const auto& [channel, error] : failures) {
        report.text += u'\n' + ProbeText::failedOn(tag, name, QStringLiteral("whisper"), channel, error);
        report.measured = false;
    }
    return report;
}

ProbeReport PipelineProbes::diarProbe(const QString& audio, int channel, const std::vector<double>& thresholds) {
    const QString name = ProbeText::recordingName(audio);
    const QString label = channel == 0 ? QStringLiteral("mic") : QStringLiteral("sys");
    const auto failed = [&](const QString& error) {
        return ProbeReport::failure(QStringLiteral("DIAR-PROBE ") + name + QStringLiteral(": failed (") + error + u')');
    };
    std::vector<float> samples;
    try {
        samples = ChannelLoader::load(audio, channel == 0 ? 0 : 1);
    } catch (...) {
        return failed(SpeechProbes::errorText(std::current_exception()));
    }
    if (!CallPipeline::channelAlive(samples))
        return ProbeReport::finding(QStringLiteral("DIAR-PROBE ") + name + QStringLiteral(": ") + label +
                                    QStringLiteral(" channel dead"));

    CallPipeline& pipeline = CallPipeline::shared();
    QStringList entries;
    try {
        // Each diarizer with the channel kind a call run uses it for.
        std::vector<std::tuple<QString, std::shared_ptr<SpeakerDiarizer>, bool>> diarizers;
        if (thresholds.empty()) {
            diarizers.emplace_back(QStringLiteral("default"), pipeline.diarizerManager(false), false);
            diarizers.emplace_back(QStringLiteral("tuned"), pipeline.diarizerManager(true), true);
        } else {
            // All prepared before any runs; none is cached.
            for (double threshold : thresholds) {
                DiarizerConfig config = CallPipeline::systemDiarizerConfig();
                config.clusteringThreshold = float(threshold);
                std::shared_ptr<SpeakerDiarizer> diarizer = pipeline.makeDiarizer(config);
                diarizer->prepare();
                diarizers.emplace_back(ProbeText::format("thr=%.2f", threshold), std::move(diarizer), false);
            }
        }
        for (const auto& [diarizerLabel, diarizer, tuned] : diarizers) {
            const Diarization result = diarizer->process(samples);
            std::vector<std::pair<QString, double>> totals;  // in order of collection
            for (const DiarizedSegment& segment : result.segments) {
                auto it = std::find_if(totals.begin(), totals.end(),
                                       [&](const auto& total) { return total.first == segment.speakerId; });
                if (it == totals.end()) it = totals.insert(totals.end(), {segment.speakerId, 0.0});
                it->second += double(segment.end) - double(segment.start);
            }
            std::stable_sort(totals.begin(), totals.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
            QStringList speakers;
            for (const auto& [id, seconds] : totals) speakers << ProbeText::format("%s=%.0fs", qUtf8Printable(id), seconds);
            QString entry = diarizerLabel + QStringLiteral(": ") + QString::number(totals.size()) +
                            QStringLiteral(" clusters [") + speakers.join(u' ') + u']';
            if (result.speakers && result.speakers->size() >= 2) {
                QStringList pairs;
                for (auto first = result.speakers->begin(); first != result.speakers->end(); ++first) {
                    for (auto second = std::next(first); second != result.speakers->end(); ++second) {
                        pairs << ProbeText::format("%s-%s=%.2f", qUtf8Printable(first->first),
                                                   qUtf8Printable(second->first),
                                                   double(CallPipeline::unitDistance(first->second, second->second)));
                    }
                }
                entry += QStringLiteral(" dist{") + pairs.join(u' ') + u'}';
            }
            // As a call run sees it: the system channel's clean-up, or the microphone's.
            entry += speechProbeCallRun(CallPipeline::channelSpeakers(
                result, samples.size(), VoiceFeatures::reader(samples),
                tuned ? CallPipeline::LabelFunction(CallPipeline::micFallbackLabels)
                      : CallPipeline::LabelFunction(CallPipeline::remoteLabels),
                tuned ? QStringLiteral("mic") : QStringLiteral("sys"), tuned, tuned ? 0.0f : CallPipeline::systemMinClusterSeconds,
                tuned ? 0.0f : CallPipeline::systemMergeDistance));
            entries << entry;
        }
    } catch (...) {
        return failed(SpeechProbes::errorText(std::current_exception()));
    }
    return ProbeReport::finding(QStringLiteral("DIAR-PROBE ") + name + u' ' + label + QStringLiteral(": ") +
                                entries.join(QStringLiteral(" | ")));
}
