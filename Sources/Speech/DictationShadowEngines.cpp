#include "DictationShadowEngines.h"

#include "DictationTranscriber.h"

namespace DictationShadowEngines {

ShadowCompare::DictationEngines standard() {
    ShadowCompare::DictationEngines engines;
    engines.local = [](std::span<const float> samples) {
        const DictationTranscription result =
            DictationTranscriber::shared().transcribeReportingEngine(samples, ASREngineChoice::Local);
        return std::pair<QString, QString>(result.text, result.engine);
    };
    engines.localName = [] {
        return rawValue(DictationTranscriber::engine(DictationTranscriber::modelTag(Settings::standard(), Env::process())));
    };
    engines.scribe = [](std::span<const float> samples) {
        return DictationTranscriber::shared().transcribeOnScribe(samples);
    };
    return engines;
}

}  // namespace DictationShadowEngines
