// The call transcription road on a 60-minute call (the three-voice generated
// call looped by ffmpeg, kept in ~/.cache/quillory-bench), with a recogniser
// that answers from the script at once: each stage's time, the whole road
// minus the recogniser, the diarizer alone with its error rate, the diarizer
// with the voices and prints a call run makes of it and the error of its
// labels, and the peak resident memory.
//
//   build/release/bench/call_transcription_bench [minutes]
#include "BenchScriptAnswers.h"
#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "DiarizationScore.h"
#include "EchoCanceller.h"
#include "GeneratedCall.h"
#include "OfflineDiarizer.h"
#include "SpeechGate.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/resource.h>

#include <cstdio>

namespace {

struct LoopedScript {
    std::vector<AudioFixtures::PlacedLine> lines;
};

double benchSeconds(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e9; }

long peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/quillory-bench");
    QDir().mkpath(cache);
    const QString single = cache + QStringLiteral("/three-voices.m4a");
    const AudioFixtures::GeneratedCall call = AudioFixtures::generatedCall(single, AudioFixtures::threeVoiceRecipe());
    const double period = AudioFixtures::threeVoiceRecipe().seconds;
    const int loops = int(std::ceil(minutes * 60.0 / period));
    // Looped as decoded samples: looping the AAC file itself starts every
    // turn with the codec's priming again, and the call runs 10.7 ms later
    // each time round than the script (1.1 s behind it after three hours).
    const QString decoded = cache + QStringLiteral("/three-voices.wav");
    const QString looped = cache + QStringLiteral("/three-voices-looped-%1min.m4a").arg(minutes);
    if (!QFileInfo::exists(looped)) {
        ToolRun::check(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-i"), single, QStringLiteral("-t"), QString::number(period), decoded},
                       std::chrono::minutes(1));
        ToolRun::check(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-stream_loop"), QString::number(loops - 1), QStringLiteral("-i"), decoded,
                        QStringLiteral("-t"), QString::number(minutes * 60), QStringLiteral("-c:a"), QStringLiteral("aac"),
                        looped},
                       std::chrono::minutes(10));
    }
    LoopedScript script;
    for (int k = 0; k < loops; ++k)
        for (AudioFixtures::PlacedLine line : call.lines) {
            const double shift = k * period;
            if (line.end + shift > minutes * 60.0) continue;
            line.start += shift;
            line.end += shift;
            for (auto& word : line.words) {
                word.start += shift;
                word.end += shift;
            }
            script.lines.push_back(line);
        }
    const double audioSeconds = minutes * 60.0;
    std::printf("call: %d min, %zu lines\n", minutes, script.lines.size());

    QElapsedTimer clock;
    clock.start();
    CallPipeline::shared().setRecognisers(std::make_shared<BenchScriptAnswers<LoopedScript>>(script));
    const auto result = CallPipeline::shared().transcribe(looped);
    const double road = benchSeconds(clock);
    std::printf("%-34s %8.2f s (%.0fx real time, %zu turns, coverage %.2f, %s)\n", "whole road minus the recogniser",
                road, audioSeconds / road, result.turns.size(), double(result.coverage.fraction()),
                qPrintable(CallPipeline::rawValue(result.attribution)));
    // The road comes first, so the peak below is its own.
    std::printf("%-34s %8ld MB\n", "peak resident memory (the road)", peakMegabytes());
    CallPipeline::shared().setRecognisers(nullptr);

    clock.restart();
    ToolRun::check(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), looped,
                    QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-f"), QStringLiteral("f32le"),
                    QStringLiteral("-y"), QStringLiteral("/dev/null")},
                   std::chrono::minutes(10));
    std::printf("%-34s %8.2f s\n", "plain ffmpeg decode (floor)", benchSeconds(clock));

    {
        clock.restart();
        std::vector<float> mic = ChannelLoader::load(looped, 0);
        std::vector<float> sys = ChannelLoader::load(looped, 1);
        std::printf("%-34s %8.2f s\n", "load both channels", benchSeconds(clock));
        clock.restart();
        const auto bleed = EchoCanceller::bleed(mic, sys);
        auto micResult = EchoCanceller::process(mic, sys, 1.0f);
        auto sysResult = EchoCanceller::process(sys, mic, 1.0f);
        std::printf("%-34s %8.2f s (lag %d, erle %.1f dB)\n", "echo cancellation, both ways", benchSeconds(clock),
                    bleed ? bleed->lag : 0, micResult ? double(micResult->erleDB) : 0.0);
        sysResult.reset();
        clock.restart();
        SpeechGate::regions(micResult ? micResult->cleaned : mic);
        SpeechGate::frameLevels(sys);
        SpeechGate::regions(sys);
        std::printf("%-34s %8.2f s\n", "speech gates", benchSeconds(clock));
        micResult.reset();
        mic = {};

        clock.restart();
        const Diarization diarized = OfflineDiarizer(CallPipeline::systemDiarizerConfig()).process(sys);
        const double diarizing = benchSeconds(clock);
        std::vector<DiarizationScore::Span> reference, hypothesis;
        for (const auto& line : script.lines)
            if (!line.owner) reference.push_back({line.start, line.end, line.voice});
        for (const auto& segment : diarized.segments) hypothesis.push_back({segment.start, segment.end, segment.speakerId});
        const auto score = DiarizationScore::score(reference, hypothesis);
        std::printf("%-34s %8.2f s (%.0fx real time, %zu speakers, DER %.2f %%)\n", "diarizer alone (system channel)",
                    diarizing, audioSeconds / diarizing, diarized.speakers ? diarized.speakers->size() : 0,
                    100 * score.rate());

        // What a call run makes of the channel: the diarizer, its clusters
        // joined and labelled, and the voices' prints.
        clock.restart();
        const Diarization again = OfflineDiarizer(CallPipeline::systemDiarizerConfig()).process(sys);
        const auto speakers = CallPipeline::channelSpeakers(again, sys.size(), VoiceFeatures::reader(sys), CallPipeline::remoteLabels,
                                                            QStringLiteral("sys"), false, CallPipeline::systemMinClusterSeconds,
                                                            CallPipeline::systemMergeDistance);
        const double labelling = benchSeconds(clock);
        std::vector<DiarizationScore::Span> labelled;
        for (const auto& segment : speakers.segments) labelled.push_back({segment.start, segment.end, segment.speakerId});
        std::printf("%-34s %8.2f s (%zu voices, DER %.2f %%)\n", "diarizer and voice prints", labelling,
                    speakers.voices.size(), 100 * DiarizationScore::score(reference, labelled).rate());
    }

    CallPipeline::shared().setRecognisers(nullptr);
    return 0;
}
