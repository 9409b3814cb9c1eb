#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "Log.h"

QString PipelineProbes::whisperComponent() { return QStringLiteral("Whisper speech server"); }

std::optional<ProbeReport> PipelineProbes::whisperUnavailable(const QString& tag, const QString& name) {
    CallPipeline& pipeline = CallPipeline::shared();
    const std::shared_ptr<CallRecognisers> engines = pipeline.recognisers();
    if (engines->whisperLoaded()) return std::nullopt;
    try {
        engines->loadWhisper(CallPipeline::asrModel(pipeline.environment()));
        return std::nullopt;
    } catch (const std::exception& error) {
        Log::line(QStringLiteral("%1 %2: %3 unavailable: %4").arg(tag, name, whisperComponent(), QString::fromUtf8(error.what())));
    }
    return ProbeReport::failure(tag + u' ' + name + QStringLiteral(": ") + whisperComponent() +
                                QStringLiteral(" unavailable"));
}
