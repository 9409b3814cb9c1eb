#include "DictationProbes.h"

#include "ChannelLoader.h"
#include "DictationTranscriber.h"
#include "Env.h"
#include "ProbeText.h"
#include "Settings.h"
#include "ShadowCompare.h"

#include <QElapsedTimer>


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
    context.shadow = &ShadowCompare::runDictation;
    context.shadowDir = &ShadowCompare::dictationShadowDir;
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

ProbeReport shadow(const QString& audio, const Context& context) {
    const QString name = ProbeText::recordingName(audio);
    const QString head = QStringLiteral("SHADOW-PROBE ") + name + QStringLiteral(": ");
    std::vector<float> samples;
    DictationTranscription live;
    QElapsedTimer clock;
    try {
        samples = context.load(audio, 0);
        clock.start();
        live = context.transcribe(samples, context.engine());
    } catch (const std::exception& error) {
        return ProbeReport::failure(head + QStringLiteral("FAILED ") + QString::fromUtf8(error.what()));
    }
    const qint64 msLive = clock.elapsed();
    const std::optional<QString> failed = context.shadow(samples, name, live.engine, live.text, msLive);
    const bool liveIsCloud = ASREngineChoice::parse(live.engine) == ASREngineChoice::Scribe;
    const QString label = liveIsCloud ? QStringLiteral("local") : QStringLiteral("scribe");
    QString text = head + QStringLiteral("live=") + live.engine + QStringLiteral(" %1ms %2 words; shadow=")
                                                                      .arg(msLive)
                                                                      .arg(ShadowCompare::wordCount(live.text)) +
                   label + QStringLiteral("; sidecars in ") + context.shadowDir();
    if (!failed) return ProbeReport::finding(text);
    return ProbeReport::failure(text + u'\n' + ProbeText::failedOn(QStringLiteral("SHADOW-PROBE"), name, label,
                                                                   QStringLiteral("mic"), *failed));
}

}  // namespace DictationProbes
