#include "PipelineProbes.h"

#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "EchoCanceller.h"
#include "ProbeText.h"

QString PipelineProbes::aecVerdict(const QString& label, const std::vector<float>& mic, const std::vector<float>& ref) {
    if (const auto result = EchoCanceller::process(mic, ref, 1.0f)) {
        return ProbeText::format("%s: bleed lag=%dms corr=%.2f erle=%.1fdB %s", qUtf8Printable(label),
                                 ProbeText::milliseconds(result->lag), double(result->corr), double(result->erleDB),
                                 result->applied ? "APPLIED" : "REFUSED (mic kept as recorded)");
    }
    const auto bleed = EchoCanceller::bleed(mic, ref);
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
    const auto skew = EchoCanceller::bleed(mic, sys);
    const QString skewText =
        !skew || skew->lag >= 0
            ? QStringLiteral("aligned capture, sys pass allowed")
            : ProbeText::format("CAPTURE SKEW %dms: sys pass BLOCKED (the system channel is kept as recorded)",
                                ProbeText::milliseconds(skew->lag));
    return ProbeReport::finding(head + aecVerdict(QStringLiteral("mic<-sys"), mic, sys) + QStringLiteral(" | ") +
                                aecVerdict(QStringLiteral("sys<-mic"), sys, mic) + QStringLiteral(" | ") + skewText);
}
