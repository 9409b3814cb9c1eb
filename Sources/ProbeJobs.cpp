#include "ProbeJobs.h"

#include "CallPipeline.h"
#include "DictationProbes.h"
#include "Owner.h"
#include "PipelineProbes.h"
#include "QuilloryPaths.h"

#include <QFileInfo>

#include <utility>
#include <vector>

namespace {

using ProbeRequest = OneShotJobs::Request;

VoiceBench::Owner voiceJobOwner() { return {Owner::name(), Owner::fullName()}; }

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

        {QStringLiteral("-voiceBench"),
         [](const ProbeRequest& r) {
             // A bench report tells of what it found, even an unreadable file: exit 0.
             if (r.samplesFile) {
                 const auto evidence = r.evidence ? VoiceBench::parseEvidence(*r.evidence) : std::nullopt;
                 return ProbeReport::finding(
                     CallPipeline::voiceBenchReport(r.file, evidence, r.minPurity, r.minSeconds, r.simulate));
             }
             return ProbeReport::finding(CallPipeline::shared().voiceBench(r.file, r.maxCalls, r.outDir, voiceJobOwner()));
         }},

        {QStringLiteral("-voiceBackfill"),
         [](const ProbeRequest& r) {
             const QString out = r.out ? QFileInfo(*r.out).absoluteFilePath() : QuilloryPaths::voiceGalleryURL();
             return ProbeReport::finding(CallPipeline::shared().voiceBackfill(r.file, out, r.maxCalls, voiceJobOwner()));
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
