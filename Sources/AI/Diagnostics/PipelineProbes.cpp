#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "Log.h"

#include <QElapsedTimer>

#include <thread>

QString PipelineProbes::whisperComponent() { return QStringLiteral("Whisper speech server"); }

std::optional<ProbeReport> PipelineProbes::whisperUnavailable(const QString& tag, const QString& name) {
    CallPipeline& pipeline = CallPipeline::shared();
    const std::shared_ptr<CallRecognisers> engines = pipeline.recognisers();
    if (engines->whisperLoaded()) return std::nullopt;
    const QString line = tag + (name.isEmpty() ? QString() : u' ' + name) + QStringLiteral(": ") + whisperComponent() +
                         QStringLiteral(" unavailable");
    try {
        engines->loadWhisper(CallPipeline::asrModel(pipeline.environment()));
        return std::nullopt;
    } catch (const std::exception& error) {
        Log::line(line + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
    return ProbeReport::failure(line);
}

std::vector<RecognisedSegment> PipelineProbes::gated(const std::vector<RecognisedSegment>& segments,
                                                     const std::vector<float>& audio) {
    const std::vector<float> levels = SpeechGate::frameLevels(audio);
    const float enter = SpeechGate::thresholds(levels).enter;
    std::vector<RecognisedSegment> kept;
    for (const RecognisedSegment& segment : segments) {
        const float speech = SpeechGate::speechSeconds(levels, enter, segment.start, segment.end);
        if (CallPipeline::isSilenceHallucination(speech) ||
            CallPipeline::isLowConfidenceSegment(segment.noSpeechProb, segment.avgLogprob))
            continue;
        kept.push_back(segment);
    }
    return kept;
}

PipelineProbes::ChannelDecode PipelineProbes::pipelineWhisper(const std::optional<QString>& language,
                                                              const QString& audioName) {
    return [language, audioName](const std::vector<float>& samples, const QString& channel) {
        return CallPipeline::shared().decodeChannel(samples, language, false, channel, audioName);
    };
}

PipelineProbes::ConcurrentPass PipelineProbes::concurrentDecode(const std::vector<float>& mic,
                                                                const std::vector<float>& sys,
                                                                const ChannelDecode& decodeMic,
                                                                const ChannelDecode& decodeSys) {
    ConcurrentPass pass;
    QElapsedTimer clock;
    clock.start();
    const auto run = [](const ChannelDecode& decode, const std::vector<float>& samples, const QString& channel,
                        std::optional<QString>& error) {
        try {
            decode(samples, channel);
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        } catch (...) {
            error = QStringLiteral("unknown error");
        }
    };
    {
        std::jthread micTask(run, std::cref(decodeMic), std::cref(mic), QStringLiteral("mic"), std::ref(pass.micError));
        run(decodeSys, sys, QStringLiteral("sys"), pass.sysError);
    }  // joins the microphone's decode
    pass.seconds = double(clock.nsecsElapsed()) / 1e9;
    return pass;
}
