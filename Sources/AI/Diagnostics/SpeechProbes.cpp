#include "SpeechProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "Log.h"
#include "PipelineProbes.h"
#include "ProbeText.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

std::mutex& speechProbeFactoryLock() {
    static std::mutex lock;
    return lock;
}

SpeechProbes::RecogniserFactory& speechProbeFactory() {
    static SpeechProbes::RecogniserFactory factory;
    return factory;
}

}  // namespace

namespace SpeechProbes {

void setRecogniserFactory(RecogniserFactory factory) {
    std::lock_guard lock(speechProbeFactoryLock());
    speechProbeFactory() = std::move(factory);
}

std::shared_ptr<CallRecognisers> newRecognisers() {
    RecogniserFactory factory;
    {
        std::lock_guard lock(speechProbeFactoryLock());
        factory = speechProbeFactory();
    }
    return factory ? factory() : std::make_shared<ServerCallRecognisers>();
}

std::shared_ptr<CallRecognisers> whisperForRun(const QString& tag, const QString& name) {
    std::shared_ptr<CallRecognisers> engines = newRecognisers();
    try {
        engines->loadWhisper(CallPipeline::asrModel(CallPipeline::shared().environment()));
        return engines;
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("%1 %2: %3 unavailable: %4")
                      .arg(tag, name, PipelineProbes::whisperComponent(), QString::fromUtf8(error.what())));
        return nullptr;
    }
}

QString whisperUnavailableText(const QString& tag, const QString& name) {
    return tag + u' ' + name + QStringLiteral(": ") + PipelineProbes::whisperComponent() + QStringLiteral(" unavailable");
}

std::optional<std::vector<float>> channelOrLine(ProbeReport& report, const QString& audio, const QString& label,
                                                int channel) {
    try {
        return ChannelLoader::load(audio, channel);
    } catch (const std::exception&) {
        report.text += QStringLiteral("\n  ") + label + QStringLiteral(": cannot load");
        report.measured = false;
        return std::nullopt;
    }
}

QString errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

QString asrBenchLine(const QString& name, double minutes, const std::optional<QString>& language, double seq1,
                     double conc, double seq2) {
    const double best = std::min(seq1, seq2);
    return ProbeText::format("ASR-BENCH %s audio=%.1fmin lang=%s | seq=%.0fs/%.0fs conc=%.0fs | speedup=%.2fx drift=%.0f%%",
                             qUtf8Printable(name), minutes, qUtf8Printable(language.value_or(QStringLiteral("auto"))),
                             seq1, seq2, conc, best / conc, std::abs(seq1 - seq2) * 100.0 / best);
}

QString engineBenchText(const QString& name, const EngineBenchFigures& f) {
    const double speedup = f.parakeetSeconds > 0 ? f.whisperSeconds / f.parakeetSeconds : 0;
    return ProbeText::format("ENGINE-BENCH %s audio=%.1fmin lang=%s\n"
                             "  whisper : %5.0fs  %5d words\n"
                             "  parakeet: %5.0fs  %5d words  tokenTimings=%d\n"
                             "  speedup=%.1fx  agreement=%.3f (LCS share of the longer stream)\n"
                             "  whisper  head: %s\n"
                             "  parakeet head: %s",
                             qUtf8Printable(name), f.minutes, qUtf8Printable(f.language.value_or(QStringLiteral("auto"))),
                             f.whisperSeconds, f.whisperWords, f.parakeetSeconds, f.parakeetWords, f.tokenTimings, speedup,
                             f.agreement, qUtf8Printable(ProbeText::head(f.whisperText, 600)),
                             qUtf8Printable(ProbeText::head(f.parakeetText, 600)));
}

}  // namespace SpeechProbes
