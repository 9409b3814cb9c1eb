#include "ProbeJobs.h"

#include "DictationProbes.h"
#include "PipelineProbes.h"
#include "QuilloryPaths.h"

#include <utility>
#include <vector>

namespace {

using ProbeRequest = OneShotJobs::Request;

// One entry per flag, empty where the operation is not built yet; keep a
// blank line between entries.
const std::vector<std::pair<QString, OneShotServices::Report>>& probeEntries() {
    static const std::vector<std::pair<QString, OneShotServices::Report>> entries = {
        {QStringLiteral("-aecProbe"), [](const ProbeRequest& r) { return PipelineProbes::aecProbe(r.file); }},

        {QStringLiteral("-coverageProbe"),
         [](const ProbeRequest& r) {
             const QString root = r.second.value_or(QuilloryPaths::root());
             return r.asr ? PipelineProbes::coverageProbeASR(r.file, root) : PipelineProbes::coverageProbe(r.file, root);
         }},

        {QStringLiteral("-segmentProbe"),
         [](const ProbeRequest& r) { return PipelineProbes::segmentProbe(r.file, r.language); }},

        {QStringLiteral("-leakProbe"),
         [](const ProbeRequest& r) { return PipelineProbes::leakProbe(r.file, r.language, r.force); }},

        {QStringLiteral("-hallucinationProbe"),
         [](const ProbeRequest& r) { return PipelineProbes::hallucinationProbe(r.file, r.language); }},

        {QStringLiteral("-engineBench"),
         [](const ProbeRequest& r) { return PipelineProbes::engineBench(r.file, r.language); }},

        {QStringLiteral("-langProbe"), [](const ProbeRequest& r) { return PipelineProbes::langProbe(r.file); }},

        {QStringLiteral("-asrBench"),
         [](const ProbeRequest& r) { return PipelineProbes::asrBench(r.file, r.language); }},

        {QStringLiteral("-diarProbe"),
         [](const ProbeRequest& r) { return PipelineProbes::diarProbe(r.file, r.channel, r.thresholds); }},

        {QStringLiteral("-scribeProbe"),
         [](const ProbeRequest& r) { return PipelineProbes::scribeProbe(r.file, r.channel, r.language); }},

        {QStringLiteral("-redecodeProbe"), [](const ProbeRequest& r) { return DictationProbes::redecode(r.file, r.second); }},

        {QStringLiteral("-shadowProbe"), [](const ProbeRequest& r) { return DictationProbes::shadow(r.file); }},
    };
    return entries;
}

}  // namespace

namespace ProbeJobs {

OneShotServices::Report report(const QString& flag) {
    for (const auto& [name, operation] : probeEntries())
        if (name == flag) return operation;
    return {};
}

}  // namespace ProbeJobs
