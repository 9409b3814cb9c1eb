// The pipeline probes on a 10-minute two-channel call (the three-voice
// generated call looped by ffmpeg, kept in ~/.cache/quillory-bench), with
// recognisers that answer at once with the call's words: per probe the wall
// time, the time of its echo cancelling, the rest (loading included) against
// the anchor (ffmpeg decoding both channels to 16 kHz floats, read whole,
// median of 5), and the peak resident memory against the channels' floats;
// then the word alignment of two 20,000-word lists, and the segment probe's
// pairing of two channels of 200,000 segments each ("pairs": that alone).
//
//   build/release/bench/probes_bench [minutes | pairs]
#include "CallPipeline.h"
#include "ChannelLoader.h"
#include "ChildProcess.h"
#include "GeneratedCall.h"
#include "PipelineProbes.h"
#include "SpeechProbes.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

namespace {

double secondsOf(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e9; }

// The kernel's peak resident size of this process is reset, so the next
// reading is the peak of what ran in between.
void resetPeakMemory() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

double peakMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Every decode is answered at once with the same few words of the call.
class InstantAnswers final : public CallRecognisers {
public:
    explicit InstantAnswers(QStringList words) : m_words(std::move(words)) {}
    void loadWhisper(const QString&) override {}
    bool whisperLoaded() const override { return true; }
    std::vector<WhisperRecognizer::Result> whisper(size_t, const WhisperRecognizer::SampleReader&,
                                                   const WhisperRecognizer::DecodingOptions&, std::stop_token) override {
        WhisperRecognizer::Result result;
        result.language = QStringLiteral("en");
        RecognisedSegment segment;
        segment.start = 1;
        segment.end = 1.0f + 0.4f * float(m_words.size());
        segment.text = m_words.join(u' ');
        segment.avgLogprob = -0.2f;
        result.text = segment.text;
        result.segments.push_back(segment);
        return {result};
    }
    bool parakeetReady() override { return true; }
    ParakeetRecognizer::Result parakeet(size_t, const WhisperRecognizer::SampleReader&, std::stop_token) override {
        ParakeetRecognizer::Result result;
        double at = 1;
        for (const QString& word : m_words) {
            result.tokenTimings.push_back({QStringLiteral("\u2581") + word, at, at + 0.3});
            at += 0.4;
        }
        result.text = m_words.join(u' ');
        return result;
    }
    ScribeResult scribe(size_t, const WhisperRecognizer::SampleReader&, bool, const std::optional<QString>&,
                        std::stop_token) override {
        return {};
    }

private:
    QStringList m_words;
};

QString benchLoopedCall(int minutes) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/quillory-bench");
    QDir().mkpath(cache);
    const QString single = cache + QStringLiteral("/three-voices.m4a");
    if (!QFileInfo::exists(single)) AudioFixtures::generatedCall(single, AudioFixtures::threeVoiceRecipe());
    const QString looped = cache + QStringLiteral("/probes-%1min.m4a").arg(minutes);
    if (!QFileInfo::exists(looped)) {
        const double period = AudioFixtures::threeVoiceRecipe().seconds;
        ToolRun::check(QStringLiteral("ffmpeg"),
                       {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                        QStringLiteral("-stream_loop"), QString::number(int(std::ceil(minutes * 60.0 / period)) - 1),
                        QStringLiteral("-i"), single, QStringLiteral("-t"), QString::number(minutes * 60),
                        QStringLiteral("-c:a"), QStringLiteral("aac"), looped},
                       std::chrono::minutes(10));
    }
    return looped;
}

// ffmpeg decoding both channels to 16 kHz floats, read whole into this process.
double anchorSeconds(const QString& path) {
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        const ChildProcess::Result run = ChildProcess::run(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), path,
             QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-f"),
             QStringLiteral("f32le"), QStringLiteral("-")},
            std::chrono::minutes(5));
        if (!run.succeeded()) std::fprintf(stderr, "ffmpeg failed: %s\n", run.standardError.constData());
        runs.push_back(secondsOf(clock));
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

// Two channels of short segments over a call's vocabulary, a tenth of them
// echoed from the other side, paired.
void benchPairing(std::mt19937& random) {
    std::vector<RecognisedSegment> mic, sys;
    for (int i = 0; i < 200000; ++i) {
        QStringList words;
        for (int w = 0; w < 6; ++w) words << QStringLiteral("w%1").arg(random() % 5000);
        RecognisedSegment segment;
        segment.start = float(i) * 0.5f;
        segment.end = segment.start + 0.4f;
        segment.text = words.join(u' ');
        mic.push_back(segment);
        if (random() % 10 != 0) {
            words.clear();
            for (int w = 0; w < 6; ++w) words << QStringLiteral("w%1").arg(random() % 5000);
            segment.text = words.join(u' ');
        }
        sys.push_back(segment);
    }
    QElapsedTimer clock;
    clock.start();
    const size_t pairs = PipelineProbes::similarPairs(mic, sys, 0.3).size();
    std::printf("%-22s %8.2f s, %zu pairs\n", "pair 200,000 x 200,000", secondsOf(clock), pairs);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArrayView(argv[1]) == "pairs") {
        std::mt19937 random(7);
        benchPairing(random);
        return 0;
    }
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const QString call = benchLoopedCall(minutes);
    const double floatsMB = 2.0 * minutes * 60 * ChannelLoader::kSampleRate * sizeof(float) / 1e6;
    const double anchor = anchorSeconds(call);
    std::printf("call: %d min, channels as floats %.0f MB\n", minutes, floatsMB);
    std::printf("%-22s %8.2f s (median of 5)\n\n", "anchor: ffmpeg decode", anchor);

    const QStringList words{QStringLiteral("hello"), QStringLiteral("both"), QStringLiteral("thanks"),
                            QStringLiteral("for"), QStringLiteral("making"), QStringLiteral("time")};
    CallPipeline::shared().setRecognisers(std::make_shared<InstantAnswers>(words));
    SpeechProbes::setRecogniserFactory([words] { return std::make_shared<InstantAnswers>(words); });

    // The echo cancelling the probes do, measured alone on the loaded channels.
    double cleaning = 0;
    double aecVerdicts = 0;
    {
        const ChannelLoader::Pair pair = ChannelLoader::loadPair(call);
        QElapsedTimer clock;
        clock.start();
        CallPipeline::cancelEchoes(pair.first, pair.second);
        cleaning = secondsOf(clock);
        clock.restart();
        PipelineProbes::aecVerdict(QStringLiteral("mic"), pair.first, pair.second);
        PipelineProbes::aecVerdict(QStringLiteral("sys"), pair.second, pair.first);
        aecVerdicts = secondsOf(clock);
    }

    struct Probe {
        const char* name;
        double echo;  // seconds of echo cancelling inside it
        std::function<ProbeReport()> run;
    };
    const std::optional<QString> english = QStringLiteral("en");
    const Probe probes[] = {
        {"-aecProbe", aecVerdicts, [&] { return PipelineProbes::aecProbe(call); }},
        {"-segmentProbe", cleaning, [&] { return PipelineProbes::segmentProbe(call, english); }},
        {"-leakProbe", cleaning, [&] { return PipelineProbes::leakProbe(call, english, false); }},
        {"-langProbe", 0, [&] { return PipelineProbes::langProbe(call); }},
        {"-hallucinationProbe", 0, [&] { return PipelineProbes::hallucinationProbe(call, english); }},
        {"-engineBench", 0, [&] { return PipelineProbes::engineBench(call, english); }},
        {"-asrBench", 0, [&] { return PipelineProbes::asrBench(call, english); }},
        {"-diarProbe sys", 0, [&] { return PipelineProbes::diarProbe(call, 1, {}); }},
    };
    std::printf("%-20s %8s %8s %8s %10s %9s %s\n", "probe", "wall s", "echo s", "rest s", "rest/anchor", "peak MB",
                "peak/floats");
    for (const Probe& probe : probes) {
        resetPeakMemory();
        QElapsedTimer clock;
        clock.start();
        const ProbeReport report = probe.run();
        const double wall = secondsOf(clock);
        const double peak = peakMegabytes();
        const double rest = std::max(0.0, wall - probe.echo);
        std::printf("%-20s %8.2f %8.2f %8.2f %9.2fx %9.0f %9.2fx%s\n", probe.name, wall, probe.echo, rest, rest / anchor, peak,
                    peak / floatsMB, report.measured ? "" : "  (did not measure)");
    }
    CallPipeline::shared().setRecognisers(nullptr);
    SpeechProbes::setRecogniserFactory({});

    // Two 20,000-word lists that share most of their words.
    std::mt19937 random(7);
    QStringList a, b;
    for (int i = 0; i < 20000; ++i) {
        const QString word = QStringLiteral("w%1").arg(random() % 500);
        a << word;
        b << (random() % 10 == 0 ? QStringLiteral("x%1").arg(random() % 500) : word);
    }
    resetPeakMemory();
    const double before = peakMegabytes();
    QElapsedTimer clock;
    clock.start();
    const PipelineProbes::Matched matched = PipelineProbes::lcsMatched(a, b);
    const double aligning = secondsOf(clock);
    std::printf("\n%-22s %8.2f s, peak %.0f MB (%.0f MB before), %lld of %lld matched\n", "align 20,000 x 20,000", aligning,
                peakMegabytes(), before, static_cast<long long>(std::count(matched.a.begin(), matched.a.end(), true)),
                static_cast<long long>(a.size()));

    benchPairing(random);
    return 0;
}
