#include "CallPipeline.h"

#include "ChannelLoader.h"

namespace {

// Thrown from the decode's sinks and the diarizer's reads once a stop is
// asked for, so a long call ends at its next block rather than at its end.
struct CallVoicesStopped {};

void stopPoint(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CallVoicesStopped{};
}

}  // namespace

std::optional<std::vector<VoicePrints::Voice>> CallPipeline::callVoices(const QString& audioPath, const QString& channel,
                                                                        std::stop_token stop) {
    // The tools end at once too: they run at the caller's priority, which
    // may be low, and a busy machine leaves them slow to give anything.
    ChannelLoader::Options tools;
    tools.stop = stop;
    try {
        ChannelFile mic;
        ChannelFile sys;
        bool micAlive = false;
        bool sysAlive = false;
        ChannelLoader::streamPair(
            audioPath,
            [&](std::span<const float> block) {
                stopPoint(stop);
                micAlive = micAlive || anyAudible(block);
                mic.append(block);
            },
            [&](std::span<const float> block) {
                stopPoint(stop);
                sysAlive = sysAlive || anyAudible(block);
                sys.append(block);
            },
            tools);
        stopPoint(stop);
        // The echo canceller reads them a block at a time: it ends at its next block.
        mic.stopReadsOn(stop);
        sys.stopReadsOn(stop);
        if (micAlive && sysAlive) {
            EchoCleaningOf<ChannelFile> cleaning = cancelEchoes(std::move(mic), std::move(sys));
            mic = std::move(cleaning.mic);
            sys = std::move(cleaning.sys);
        }
        stopPoint(stop);
        const bool system = channel == QLatin1String("sys");
        const ChannelFile& heard = system ? sys : mic;
        const VoiceFeatures::SampleReader read = heard.reader();
        const VoiceFeatures::SampleReader stoppable = [&](size_t from, size_t count, std::vector<float>& out) {
            stopPoint(stop);
            read(from, count, out);
        };
        const ChannelDiarization diarization =
            system ? diarizeChannel(heard.size(), stoppable, remoteLabels, QStringLiteral("sys"), false,
                                    systemMinClusterSeconds, systemMergeDistance)
                   : diarizeChannel(heard.size(), stoppable, micFallbackLabels, QStringLiteral("mic"), true, 0.0f, 0.0f);
        return diarization.voices;
    } catch (const CallVoicesStopped&) {
        return std::nullopt;
    } catch (const ChannelFile::Stopped&) {
        return std::nullopt;
    } catch (const ChannelLoader::Stopped&) {
        return std::nullopt;
    }
}
