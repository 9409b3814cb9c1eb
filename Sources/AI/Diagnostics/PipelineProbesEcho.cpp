#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "EchoCanceller.h"
#include "ProbeText.h"

QString PipelineProbes::aecVerdict(const QString& label, const std::vector<float>& mic, const std::vector<float>& ref) {
    return aecVerdict(label, EchoCanceller::process(mic, ref, 1.0f), EchoCanceller::bleed(mic, ref), false);
}

QString PipelineProbes::aecVerdict(const QString& label, const std::optional<EchoCanceller::Result>& result,
                                   const std::optional<EchoCanceller::Bleed>& bleed, bool timingRefused) {
    if (result) {
        const char* verdict = result->applied ? "APPLIED"
                              : timingRefused ? "REFUSED (matched at a lag of zero or less: the remote voice, not the owner's)"
                                              : "REFUSED (mic kept as recorded)";
        return ProbeText::format("%s: bleed lag=%dms corr=%.2f erle=%.1fdB %s", qUtf8Printable(label),
                                 ProbeText::milliseconds(result->lag), double(result->corr), double(result->erleDB),
                                 verdict);
    }
    return label + QStringLiteral(": no significant bleed (corr=") +
           (bleed ? ProbeText::format("%.2f", double(bleed->corr)) : QStringLiteral("n/a")) + u')';
}

ProbeReport PipelineProbes::aecProbe(const QString& audio) {
    const QString head = QStringLiteral("AEC-PROBE ") + ProbeText::recordingName(audio) + QStringLiteral(": ");
    ChannelLoader::Pair channels;
    try {
        channels = ChannelLoader::loadPair(audio);
    } catch (const std::exception& error) {
        return ProbeReport::failure(head + QStringLiteral("failed (") + QString::fromUtf8(error.what()) + u')');
    }
    const std::vector<float>& mic = channels.first;
    const std::vector<float>& sys = channels.second;
    const bool micAlive = CallPipeline::channelAlive(mic);
    const bool sysAlive = CallPipeline::channelAlive(sys);
    if (!micAlive || !sysAlive) {
        return ProbeReport::finding(head + QStringLiteral("dead channel (micAlive=") + ProbeText::flag(micAlive) +
                                    QStringLiteral(" sysAlive=") + ProbeText::flag(sysAlive) + u')');
    }
    // The call run's own cleaning decides; the probe only reports it.
    const std::optional<EchoCanceller::Bleed> sysBleed = EchoCanceller::bleed(sys, mic);
    const CallPipeline::EchoCleaning cleaning = CallPipeline::cancelEchoes(mic, sys);
    const QString sysVerdict =
        cleaning.sysAllowed
            ? aecVerdict(QStringLiteral("sys<-mic"), cleaning.sysResult, sysBleed, cleaning.sysTimingRefused)
            : QStringLiteral("sys<-mic: not run");
    const QString skewText =
        cleaning.sysAllowed
            ? QStringLiteral("aligned capture, sys pass allowed")
            : ProbeText::format("CAPTURE SKEW %dms: sys pass BLOCKED (the system channel is kept as recorded)",
                                ProbeText::milliseconds(cleaning.bleed->lag));
    return ProbeReport::finding(head + aecVerdict(QStringLiteral("mic<-sys"), cleaning.micResult, cleaning.bleed, false) +
                                QStringLiteral(" | ") + sysVerdict + QStringLiteral(" | ") + skewText);
}
