#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "EchoCanceller.h"
#include "ParakeetASR.h"
#include "ProbeText.h"

namespace {

struct LeakDecode {
    std::vector<RecognisedSegment> segments;
    std::optional<QString> failure;  // the Whisper decode's error
};

// One channel as a call run decodes it: Parakeet for a language it serves
// unless calls are pinned to Whisper, else (or when Parakeet hears nothing)
// the pipeline's Whisper recogniser.
LeakDecode leakProbeDecode(const std::vector<float>& samples, const std::optional<QString>& language,
                           bool wordTimestamps, const QString& channel, const QString& audioName) {
    CallPipeline& pipeline = CallPipeline::shared();
    const std::shared_ptr<CallRecognisers> engines = pipeline.recognisers();
    if (language && ParakeetASR::serves(language->toLower()) &&
        CallPipeline::engineOverride(pipeline.environment()) != QStringLiteral("whisper") && engines->parakeetReady()) {
        try {
            const ParakeetRecognizer::Result result =
                engines->parakeet(samples.size(), VoiceFeatures::reader(samples), {});
            std::vector<RecognisedSegment> segments = ParakeetASR::segments(ParakeetASR::timedWords(result.tokenTimings));
            if (!segments.empty()) return {std::move(segments), std::nullopt};
        } catch (const std::exception&) {
            // Whisper takes over, as in a call run.
        }
    }
    try {
        return {pipeline.decodeChannel(samples, language, wordTimestamps, channel, audioName), std::nullopt};
    } catch (const std::exception& error) {
        return {{}, QString::fromUtf8(error.what())};
    }
}

}  // namespace

ProbeReport PipelineProbes::leakProbe(const QString& audio, const std::optional<QString>& language, bool force) {
    const QString tag = QStringLiteral("LEAK-PROBE");
    const QString name = ProbeText::recordingName(audio);
    const QString head = tag + u' ' + name + QStringLiteral(": ");
    ChannelLoader::Pair channels;
    try {
        channels = ChannelLoader::loadPair(audio);
    } catch (const std::exception&) {
        return ProbeReport::failure(head + QStringLiteral("cannot load"));
    }
    if (!CallPipeline::channelAlive(channels.first) || !CallPipeline::channelAlive(channels.second))
        return ProbeReport::finding(head + QStringLiteral("dead channel, the drop never runs"));
    const std::optional<EchoCanceller::Bleed> bleed = EchoCanceller::bleed(channels.first, channels.second);
    if (!bleed) return ProbeReport::finding(head + QStringLiteral("no bleed measurement, the drop never runs"));

    const bool open = bleed->corr >= EchoCanceller::echoFound;
    QStringList lines{ProbeText::format("LEAK-PROBE %s lag=%dms corr=%.2f gate=%s", qUtf8Printable(name),
                                        ProbeText::milliseconds(bleed->lag), double(bleed->corr),
                                        open ? "OPEN" : force ? "closed, FORCED open" : "CLOSED")};
    if (!open && !force) {
        lines << QStringLiteral("dropped=0 of judged=0: the gate keeps the drop off this call. --force runs it anyway.");
        return ProbeReport::finding(lines.join(u'\n'));
    }

    // The system channel is cleaned against the microphone as loaded, and only
    // when the microphone does not lead: what a call run does.
    CallPipeline::EchoCleaning cleaning = CallPipeline::cancelEchoes(std::move(channels.first), std::move(channels.second));
    if (auto unavailable = whisperUnavailable(tag, name)) return *unavailable;

    std::optional<QString> micLanguage = language, sysLanguage = language;
    if (!language) {
        micLanguage = CallPipeline::shared().dominantLanguage(cleaning.mic);
        sysLanguage = CallPipeline::shared().dominantLanguage(cleaning.sys);
    }
    // Microphone words are judged from Parakeet's timings only, as in a call run
    // where both channels are alive.
    const LeakDecode mic = leakProbeDecode(cleaning.mic, micLanguage, false, QStringLiteral("mic"), name);
    const LeakDecode sys = leakProbeDecode(cleaning.sys, sysLanguage, true, QStringLiteral("sys"), name);
    const std::vector<RecognisedSegment> micKept = gated(mic.segments, cleaning.mic);
    const std::vector<RecognisedSegment> sysKept = gated(sys.segments, cleaning.sys);

    const float shift = float(-bleed->lag) / 16000.0f;
    lines << ProbeText::format("mic=%s sys=%s shift=%+.0fms micSegments=%d sysSegments=%d",
                               qUtf8Printable(micLanguage.value_or(QStringLiteral("auto"))),
                               qUtf8Printable(sysLanguage.value_or(QStringLiteral("auto"))), double(shift) * 1000,
                               int(micKept.size()), int(sysKept.size()));
    if (mic.failure || sys.failure) {
        // A channel that could not be decoded would judge, or be judged against,
        // nothing: no verdicts then, only what failed.
        if (mic.failure) lines << ProbeText::failedOn(tag, name, QStringLiteral("whisper"), QStringLiteral("mic"), *mic.failure);
        if (sys.failure) lines << ProbeText::failedOn(tag, name, QStringLiteral("whisper"), QStringLiteral("sys"), *sys.failure);
        return ProbeReport::failure(lines.join(u'\n'));
    }

    const CallPipeline::TimingLeakDrop drop = CallPipeline::dropTimingLeak(micKept, sysKept, shift);
    for (const CallPipeline::TimingLeakWord& word : drop.words) {
        lines << ProbeText::format("WORD\t%.2f\t%.2f\t%s\t%s", double(word.start), double(word.end),
                                   word.kept ? "keep" : "DROP", qUtf8Printable(word.word));
    }
    lines << ProbeText::format("LEAK-PROBE %s: judged=%d dropped=%d (%.1f%%)", qUtf8Printable(name), drop.judged,
                               drop.dropped, drop.judged > 0 ? drop.dropped * 100.0 / drop.judged : 0.0);
    return ProbeReport::finding(lines.join(u'\n'));
}
