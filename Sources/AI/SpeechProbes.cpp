#include "SpeechProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "Log.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

std::mutex& probeFactoryLock() {
    static std::mutex lock;
    return lock;
}

SpeechProbes::RecogniserFactory& probeFactory() {
    static SpeechProbes::RecogniserFactory factory;
    return factory;
}

QString probeErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

double probeMinutes(size_t samples) { return double(samples) / ChannelLoader::kSampleRate / 60.0; }

// Seconds since `start`, on the steady clock.
double probeSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The channel's level in dB: RMS summed in single precision; -inf for an empty or silent channel.
double probeLevelDB(const std::vector<float>& samples) {
    if (samples.empty()) return -std::numeric_limits<double>::infinity();
    float squares = 0;
    for (float x : samples) squares += x * x;
    const float rms = std::sqrt(squares / float(samples.size()));
    if (rms <= 0) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(double(rms));
}

// A Whisper client of the run's own, loaded; the reason of a failure goes to the log.
std::shared_ptr<CallRecognisers> probeWhisper(CallPipeline& pipeline, const QString& tag) {
    std::shared_ptr<CallRecognisers> engines = SpeechProbes::newRecognisers();
    try {
        engines->loadWhisper(CallPipeline::asrModel(pipeline.environment()));
        return engines;
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("%1: the Whisper speech server is unavailable: %2").arg(tag, QString::fromUtf8(error.what())));
        return nullptr;
    }
}

QString probeUnavailable(const QString& tag, const QString& name) {
    return tag + u' ' + name + QStringLiteral(": ") + QString::fromUtf16(SpeechProbes::whisperComponent) +
           QStringLiteral(" unavailable");
}

}  // namespace

namespace SpeechProbes {

void setRecogniserFactory(RecogniserFactory factory) {
    std::lock_guard lock(probeFactoryLock());
    probeFactory() = std::move(factory);
}

std::shared_ptr<CallRecognisers> newRecognisers() {
    RecogniserFactory factory;
    {
        std::lock_guard lock(probeFactoryLock());
        factory = probeFactory();
    }
    return factory ? factory() : std::make_shared<ServerCallRecognisers>();
}

QString failureLine(const QString& tag, const QString& name, const QString& engine, const QString& channel,
                    const QString& error) {
    return QStringLiteral("%1 %2: %3 failed on %4: %5").arg(tag, name, engine, channel, error);
}

Report langProbe(CallPipeline& pipeline, const QString& audioPath) {
    const QString tag = QStringLiteral("LANG-PROBE");
    const QString name = QFileInfo(audioPath).fileName();
    const std::shared_ptr<CallRecognisers> engines = probeWhisper(pipeline, tag);
    if (!engines) return {probeUnavailable(tag, name), false};
    Report report{tag + u' ' + name, true};
    for (const auto& [label, channel] : {std::pair{QStringLiteral("mic"), 0}, std::pair{QStringLiteral("sys"), 1}}) {
        std::vector<float> samples;
        try {
            samples = ChannelLoader::load(audioPath, channel);
        } catch (const std::exception&) {
            report.text += QStringLiteral("\n  ") + label + QStringLiteral(": cannot load");
            report.measured = false;
            continue;
        }
        const double minutes = probeMinutes(samples.size());
        const double level = probeLevelDB(samples);
        if (level <= -45.0) {
            report.text += u'\n' + QString::asprintf("  %s: %.1fmin  SILENT (%.1f dB), no language claimed",
                                                     qUtf8Printable(label), minutes, level);
            continue;
        }
        std::optional<QString> failure;
        const std::optional<QString> verdict = pipeline.dominantLanguage(samples, *engines, &failure);
        report.text += u'\n' + QString::asprintf("  %s: %.1fmin  %.1fdB  verdict=%s", qUtf8Printable(label), minutes,
                                                 level,
                                                 verdict ? qUtf8Printable(*verdict) : "abstain (no majority)");
        // A vote lost to a failed request is no finding about the call.
        if (failure) {
            report.text += u'\n' + failureLine(tag, name, QStringLiteral("whisper"), label, *failure);
            report.measured = false;
        }
    }
    return report;
}

QString asrBenchLine(const QString& name, double minutes, const std::optional<QString>& language, double seq1,
                     double conc, double seq2) {
    const double best = std::min(seq1, seq2);
    return QString::asprintf("ASR-BENCH %s audio=%.1fmin lang=%s | seq=%.0fs/%.0fs conc=%.0fs | speedup=%.2fx drift=%.0f%%",
                             qUtf8Printable(name), minutes, qUtf8Printable(language.value_or(QStringLiteral("auto"))),
                             seq1, seq2, conc, best / conc, std::fabs(seq1 - seq2) * 100.0 / best);
}

Report asrBench(CallPipeline& pipeline, const QString& audioPath, const std::optional<QString>& language) {
    const QString tag = QStringLiteral("ASR-BENCH");
    const QString name = QFileInfo(audioPath).fileName();
    std::vector<float> mic, sys;
    try {
        mic = ChannelLoader::load(audioPath, 0);
        sys = ChannelLoader::load(audioPath, 1);
    } catch (const std::exception&) {
        return {tag + u' ' + name + QStringLiteral(": cannot load"), false};
    }
    if (!CallPipeline::channelAlive(mic) || !CallPipeline::channelAlive(sys))
        return {tag + u' ' + name + QStringLiteral(": dead channel, nothing to overlap"), true};

    // Two recognisers for this run, on one server: the concurrent pass measures
    // what that server gives two requests at once.
    const std::shared_ptr<CallRecognisers> a = probeWhisper(pipeline, tag);
    const std::shared_ptr<CallRecognisers> b = a ? probeWhisper(pipeline, tag) : nullptr;
    if (!a || !b) return {tag + u' ' + name + QStringLiteral(": engines unavailable"), false};

    // The first failure per channel; a failed decode is still timed.
    std::mutex failuresLock;
    std::map<QString, QString> failures;
    const auto decode = [&](const std::vector<float>& samples, const QString& channel, CallRecognisers& engine) {
        try {
            pipeline.decodeChannel(samples, language, false, channel, engine, name);
        } catch (...) {
            const QString error = probeErrorText(std::current_exception());
            std::lock_guard lock(failuresLock);
            failures.try_emplace(channel, error);
        }
    };
    const auto sequential = [&] {
        const auto start = std::chrono::steady_clock::now();
        decode(mic, QStringLiteral("mic"), *a);
        decode(sys, QStringLiteral("sys"), *a);
        return probeSecondsSince(start);
    };
    const auto concurrent = [&] {
        const auto start = std::chrono::steady_clock::now();
        {
            std::jthread micTask([&] { decode(mic, QStringLiteral("mic"), *a); });
            std::jthread sysTask([&] { decode(sys, QStringLiteral("sys"), *b); });
        }
        return probeSecondsSince(start);
    };
    const double seq1 = sequential();
    const double conc = concurrent();
    const double seq2 = sequential();

    Report report{asrBenchLine(name, probeMinutes(mic.size()), language, seq1, conc, seq2), true};
    for (const auto& [channel, error] : failures) {
        report.text += u'\n' + failureLine(tag, name, QStringLiteral("whisper"), channel, error);
        report.measured = false;
    }
    return report;
}

Report diarProbe(CallPipeline& pipeline, const QString& audioPath, int channel, const std::vector<double>& thresholds) {
    const QString name = QFileInfo(audioPath).fileName();
    const QString label = channel == 0 ? QStringLiteral("mic") : QStringLiteral("sys");
    const auto failed = [&](const QString& error) {
        return Report{QStringLiteral("DIAR-PROBE ") + name + QStringLiteral(": failed (") + error + u')', false};
    };
    std::vector<float> samples;
    try {
        samples = ChannelLoader::load(audioPath, channel == 0 ? 0 : 1);
    } catch (...) {
        return failed(probeErrorText(std::current_exception()));
    }
    if (!CallPipeline::channelAlive(samples))
        return {QStringLiteral("DIAR-PROBE ") + name + QStringLiteral(": ") + label + QStringLiteral(" channel dead"), true};

    QStringList entries;
    try {
        std::vector<std::pair<QString, std::shared_ptr<SpeakerDiarizer>>> diarizers;
        if (thresholds.empty()) {
            diarizers.emplace_back(QStringLiteral("default"), pipeline.diarizerManager(false));
            diarizers.emplace_back(QStringLiteral("tuned"), pipeline.diarizerManager(true));
        } else {
            for (double threshold : thresholds) {
                DiarizerConfig config = CallPipeline::systemDiarizerConfig();
                config.clusteringThreshold = float(threshold);
                std::shared_ptr<SpeakerDiarizer> diarizer = pipeline.makeDiarizer(config);
                diarizer->prepare();
                diarizers.emplace_back(QString::asprintf("thr=%.2f", threshold), std::move(diarizer));
            }
        }
        for (const auto& [diarizerLabel, diarizer] : diarizers) {
            const Diarization result = diarizer->process(samples);
            std::vector<std::pair<QString, double>> totals;
            for (const DiarizedSegment& segment : result.segments) {
                auto it = std::find_if(totals.begin(), totals.end(),
                                       [&](const auto& total) { return total.first == segment.speakerId; });
                if (it == totals.end()) it = totals.insert(totals.end(), {segment.speakerId, 0.0});
                it->second += double(segment.end) - double(segment.start);
            }
            std::stable_sort(totals.begin(), totals.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
            QStringList speakers;
            for (const auto& [id, seconds] : totals) speakers << QString::asprintf("%s=%.0fs", qUtf8Printable(id), seconds);
            QString entry = diarizerLabel + QStringLiteral(": ") + QString::number(totals.size()) +
                            QStringLiteral(" clusters [") + speakers.join(u' ') + u']';
            if (result.speakers && result.speakers->size() >= 2) {
                QStringList pairs;
                for (auto first = result.speakers->begin(); first != result.speakers->end(); ++first) {
                    for (auto second = std::next(first); second != result.speakers->end(); ++second) {
                        pairs << QString::asprintf("%s-%s=%.2f", qUtf8Printable(first->first),
                                                   qUtf8Printable(second->first),
                                                   double(CallPipeline::unitDistance(first->second, second->second)));
                    }
                }
                entry += QStringLiteral(" dist{") + pairs.join(u' ') + u'}';
            }
            entries << entry;
        }
    } catch (...) {
        return failed(probeErrorText(std::current_exception()));
    }
    return {QStringLiteral("DIAR-PROBE ") + name + u' ' + label + QStringLiteral(": ") + entries.join(QStringLiteral(" | ")),
            true};
}

}  // namespace SpeechProbes
