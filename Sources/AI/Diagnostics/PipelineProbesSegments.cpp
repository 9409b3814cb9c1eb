#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "ProbeText.h"
#include "SpeechGate.h"

#include <QElapsedTimer>

#include <cmath>

float PipelineProbes::segmentLevel(const std::vector<float>& samples, float start, float end) {
    const double lo = std::max(0.0, std::trunc(double(start) * 16000.0));
    const double hi = std::min(double(samples.size()), std::trunc(double(end) * 16000.0));
    if (!(lo < hi)) return 0;
    double sum = 0;
    for (size_t i = size_t(lo); i < size_t(hi); ++i) sum += double(samples[i]) * double(samples[i]);
    return float(std::sqrt(sum / (hi - lo)));
}

ProbeReport PipelineProbes::segmentProbe(const QString& audio, const std::optional<QString>& language) {
    const QString tag = QStringLiteral("SEG-PROBE");
    if (auto unavailable = whisperUnavailable(tag, QString())) return *unavailable;
    const QString name = ProbeText::recordingName(audio);
    ChannelLoader::Pair channels;
    try {
        channels = ChannelLoader::loadPair(audio);
    } catch (const std::exception&) {
        return ProbeReport::failure(QStringLiteral("SEG-PROBE: cannot load ") + name);
    }
    QStringList lines{QStringLiteral("SEG-PROBE %1 (%2s)").arg(name).arg(channels.first.size() / 16000)};
    bool measured = true;

    std::vector<float> mic = std::move(channels.first), sys = std::move(channels.second);
    if (CallPipeline::channelAlive(mic) && CallPipeline::channelAlive(sys)) {
        CallPipeline::EchoCleaning cleaning = CallPipeline::cancelEchoes(std::move(mic), std::move(sys));
        mic = std::move(cleaning.mic);
        sys = std::move(cleaning.sys);
    }

    const std::shared_ptr<CallRecognisers> engines = CallPipeline::shared().recognisers();
    std::vector<RecognisedSegment> decoded[2];
    const std::pair<QString, const std::vector<float>*> labelled[] = {{QStringLiteral("mic"), &mic},
                                                                      {QStringLiteral("sys"), &sys}};
    for (int c = 0; c < 2; ++c) {
        const QString& label = labelled[c].first;
        const std::vector<float>& samples = *labelled[c].second;
        if (!CallPipeline::channelAlive(samples)) {
            lines << label + QStringLiteral(": DEAD");
            continue;
        }
        const std::vector<float> levels = SpeechGate::frameLevels(samples);
        const float enter = SpeechGate::thresholds(levels).enter;
        QElapsedTimer clock;
        clock.start();
        const std::vector<SpeechGate::Region> regions = SpeechGate::regions(samples);
        const double gateSeconds = double(clock.nsecsElapsed()) / 1e9;
        lines << ProbeText::format("%s: floor=%.1fdBFS enter=%.1fdBFS regions=%d speech=%.0f%% gate=%.3fs",
                                   qUtf8Printable(label), ProbeText::dbfs(SpeechGate::noiseFloor(levels), true),
                                   ProbeText::dbfs(enter, false), int(regions.size()),
                                   double(SpeechGate::speechFraction(regions, long(samples.size()))) * 100, gateSeconds);

        std::optional<QString> failure;
        clock.restart();
        try {
            for (const auto& result : engines->whisper(samples, CallPipeline::channelOptions(language), {}))
                decoded[c].insert(decoded[c].end(), result.segments.begin(), result.segments.end());
        } catch (const std::exception& error) {
            decoded[c].clear();
            failure = QString::fromUtf8(error.what());
        }
        lines << ProbeText::format("%s: ASR %.1fs, %d segments", qUtf8Printable(label),
                                   double(clock.nsecsElapsed()) / 1e9, int(decoded[c].size()));
        if (failure) {
            // No segments because the decode failed, not because nothing was said.
            lines << ProbeText::failedOn(tag, name, QStringLiteral("whisper"), label, *failure);
            measured = false;
            continue;
        }
        for (const RecognisedSegment& segment : decoded[c]) {
            const float speech = SpeechGate::speechSeconds(levels, enter, segment.start, segment.end);
            lines << ProbeText::format(
                "  %s %6.2f-%6.2f spk=%5.1fs cov=%3.0f%% rms=%6.1f nsp=%.3f alp=%.2f cr=%.2f %s | %s",
                qUtf8Printable(label), double(segment.start), double(segment.end), double(speech),
                CallPipeline::speechCoverage(segment.start, segment.end, regions) * 100,
                ProbeText::dbfs(segmentLevel(samples, segment.start, segment.end), true),
                double(segment.noSpeechProb), double(segment.avgLogprob), double(segment.compressionRatio),
                CallPipeline::isSilenceHallucination(speech) ? "DROP" : "keep",
                qUtf8Printable(CallPipeline::trimmedSpaces(segment.text)));
        }
    }

    for (const RecognisedSegment& m : decoded[0]) {
        for (const RecognisedSegment& s : decoded[1]) {
            const double similarity =
                CallPipeline::textSimilarity(CallPipeline::echoTokens(m.text), CallPipeline::echoTokens(s.text));
            if (similarity <= 0.3) continue;
            lines << ProbeText::format("  PAIR sim=%.2f dt=%+6.2f mic[%6.2f-%6.2f] sys[%6.2f-%6.2f] | %s || %s",
                                       similarity, double(m.start - s.start), double(m.start), double(m.end),
                                       double(s.start), double(s.end), qUtf8Printable(CallPipeline::trimmedSpaces(m.text)),
                                       qUtf8Printable(CallPipeline::trimmedSpaces(s.text)));
        }
    }
    return {lines.join(u'\n'), measured};
}
