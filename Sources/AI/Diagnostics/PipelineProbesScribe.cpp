#include "PipelineProbes.h"
#include "ScribeProbe.h"

ProbeReport PipelineProbes::scribeProbe(const QString& audio, int channel, const std::optional<QString>& language) {
    return ScribeProbe::run(audio, channel, language);
}
