#include "DictationShadowEngines.h"

#include "DictationTranscriber.h"

namespace DictationShadowEngines {

ShadowCompare::DictationEngines standard() { return over(DictationTranscriber::shared()); }

ShadowCompare::DictationEngines over(DictationTranscriber& transcriber) {
    ShadowCompare::DictationEngines engines;
    engines.local = [&transcriber](std::span<const float> samples) {
        const DictationTranscription result = transcriber.transcribeReportingEngine(samples, ASREngineChoice::Local);
        return std::pair<QString, QString>(result.text, result.engine);
    };
    engines.localName = [] {
        return rawValue(DictationTranscriber::engine(DictationTranscriber::modelTag(Settings::standard(), Env::process())));
    };
    engines.scribe = [&transcriber](std::span<const float> samples) {
        return transcriber.transcribeOnScribe(samples);
    };
    return engines;
}

}  // namespace DictationShadowEngines
