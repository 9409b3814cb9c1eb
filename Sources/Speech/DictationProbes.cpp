#include "DictationProbes.h"

#include "ChannelLoader.h"
#include "DictationTranscriber.h"
#include "Env.h"
#include "ProbeText.h"
#include "Settings.h"


namespace DictationProbes {

Context Context::standard() {
    Context context;
    context.load = [](const QString& path, int channel) { return ChannelLoader::load(path, channel); };
    context.engine = [] { return ASREngineChoice::dictation(Env::process(), Settings::standard()); };
    context.transcribe = [](std::span<const float> samples, ASREngineChoice::Value asr) {
        return DictationTranscriber::shared().transcribeReportingEngine(samples, asr);
    };
    context.redecode = [](const QString& raw, std::span<const float> samples, ASREngineChoice::Value asr) {
        return DictationRedecode::apply(raw, samples, asr);
    };
    return context;
}

ProbeReport redecode(const QString& audio, const std::optional<QString>& raw, const Context& context) {
    const QString head = QStringLiteral("REDECODE-PROBE ") + ProbeText::recordingName(audio) + QStringLiteral(": ");
    std::vector<float> samples;
    DictationTranscription live;
    try {
        samples = context.load(audio, 0);
        live = context.transcribe(samples, context.engine());
    } catch (const std::exception& error) {
        return ProbeReport::failure(head + QStringLiteral("FAILED ") + QString::fromUtf8(error.what()));
    }
    const QString before = raw.value_or(live.text);
    if (!DictationRedecode::needed(before)) {
        return ProbeReport::finding(head + QStringLiteral("NOT-TRIGGERED live=") + live.text + QStringLiteral("\nBEFORE: ") +
                                    before);
    }
    const DictationRedecode::Result result = context.redecode(before, samples, context.engine());
    return ProbeReport::finding(head + QStringLiteral("engine=") + result.engine + QStringLiteral(" lang=") + result.language +
                                QStringLiteral(" ms=%1 replaced=").arg(result.ms) + ProbeText::flag(result.replaced) +
                                QStringLiteral(" live=") + live.text + QStringLiteral("\nBEFORE: ") + before +
                                QStringLiteral("\nAFTER: ") + result.text);
}

}  // namespace DictationProbes
