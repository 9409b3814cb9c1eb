// The speech gate and the text stages of the call pipeline on a 60-minute
// call (about 1,000 segments a channel), in milliseconds; the gate beside a
// plain sum-of-squares pass over the same samples.
//
//   build/release/bench/pipeline_stages_bench [minutes]
#include "CallPipeline.h"
#include "SpeechGate.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

double msSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

const char* const kVocabulary[] = {"we", "should", "ship", "the", "build", "on", "monday", "and", "then", "check",
                                   "numbers", "with", "finance", "before", "review", "team", "meeting", "budget",
                                   "thanks", "okay", "next", "week", "draft", "send", "[MUSIC]", "*laughs*"};

// `count` segments of about 12 words, every `spacing` seconds from `offset`.
std::vector<RecognisedSegment> segments(int count, double spacing, double offset, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pick(0, int(std::size(kVocabulary)) - 1);
    std::vector<RecognisedSegment> out;
    for (int s = 0; s < count; ++s) {
        RecognisedSegment segment;
        segment.start = float(offset + s * spacing);
        std::vector<RecognisedSegment::Word> words;
        QStringList texts;
        for (int w = 0; w < 12; ++w) {
            const QString word = QString::fromLatin1(kVocabulary[pick(random)]) + (w == 5 || w == 11 ? "." : "");
            const float start = segment.start + 0.25f * float(w);
            words.push_back({word, {}, start, start + 0.2f, 0.9f});
            texts << word;
        }
        segment.end = words.back().end;
        segment.text = texts.join(' ');
        segment.words = std::move(words);
        out.push_back(std::move(segment));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const size_t n = size_t(minutes) * 60 * 16000;

    // A channel of quiet noise with 3 s bursts of speech-level noise every 7 s.
    std::vector<float> samples(n);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (size_t i = 0; i < n; ++i) samples[i] = noise(random) * (((i / 16000) % 7) < 3 ? 0.05f : 0.0005f);

    auto start = BenchClock::now();
    const std::vector<float> levels = SpeechGate::frameLevels(samples);
    const double levelsMs = msSince(start);
    start = BenchClock::now();
    double plain = 0;
    for (float s : samples) plain += double(s) * s;
    const double plainMs = msSince(start);
    start = BenchClock::now();
    const SpeechGate::Thresholds thresholds = SpeechGate::thresholds(levels);
    const double floorMs = msSince(start);
    start = BenchClock::now();
    const std::vector<SpeechGate::Region> regions = SpeechGate::regions(samples);
    const double regionsMs = msSince(start);
    std::printf("%d-minute channel (%zu samples)\n", minutes, n);
    std::printf("  plain sum of squares     %8.1f ms  (%.3g)\n", plainMs, plain);
    std::printf("  frame levels             %8.1f ms\n", levelsMs);
    std::printf("  noise floor, thresholds  %8.1f ms\n", floorMs);
    std::printf("  regions (levels again)   %8.1f ms  (%zu regions)\n", regionsMs, regions.size());

    const int count = minutes * 1000 / 60;
    std::vector<RecognisedSegment> mic = segments(count, 3.6, 0.0, 1);
    std::vector<RecognisedSegment> sys = segments(count, 3.6, 1.2, 2);
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.jsonl");
    std::printf("text stages, %d segments a channel\n", count);

    start = BenchClock::now();
    mic = CallPipeline::spoken(mic, levels, thresholds.enter, "mic", "bench.m4a", journal);
    sys = CallPipeline::spoken(sys, levels, thresholds.enter, "sys", "bench.m4a", journal);
    std::printf("  spoken (both channels)   %8.1f ms\n", msSince(start));
    start = BenchClock::now();
    QStringList texts;
    for (const auto& s : mic) texts << s.text;
    const bool hallucinated = CallPipeline::isHallucinatedChannel(texts);
    std::printf("  hallucinated channel     %8.1f ms  (%s)\n", msSince(start), hallucinated ? "yes" : "no");
    start = BenchClock::now();
    const auto leak = CallPipeline::dropTimingLeak(mic, sys, -0.12f);
    std::printf("  timing leak              %8.1f ms  (%d of %d words)\n", msSince(start), leak.dropped, leak.judged);
    start = BenchClock::now();
    auto micTurns = CallPipeline::wordLevelTurns(leak.segments, [](float, float) { return QStringLiteral("Mic"); });
    auto sysTurns = CallPipeline::wordLevelTurns(sys, [](float start, float) {
        return int(start / 60) % 5 == 0 ? QStringLiteral("Remote 2") : QStringLiteral("Remote 1");
    });
    std::vector<CallPipeline::Turn> turns = CallPipeline::smoothTurns(micTurns.value_or(std::vector<CallPipeline::Turn>{}));
    for (const auto& t : CallPipeline::smoothTurns(sysTurns.value_or(std::vector<CallPipeline::Turn>{}))) turns.push_back(t);
    std::printf("  word turns, smoothing    %8.1f ms  (%zu turns)\n", msSince(start), turns.size());
    start = BenchClock::now();
    std::vector<CallPipeline::Turn> cleaned;
    for (auto t : turns) {
        t.text = CallPipeline::cleanCaptions(t.text);
        if (!t.text.isEmpty()) cleaned.push_back(std::move(t));
    }
    std::printf("  caption cleanup          %8.1f ms\n", msSince(start));
    start = BenchClock::now();
    const auto echo = CallPipeline::dropEchoedSentences(cleaned, true);
    std::printf("  echoed sentences         %8.1f ms  (%d of %d)\n", msSince(start), echo.dropped, echo.ownSentences);
    start = BenchClock::now();
    const auto referenced = CallPipeline::dropReferencedSpans(echo.turns);
    std::printf("  referenced spans         %8.1f ms  (%d of %d words)\n", msSince(start), referenced.excisedWords,
                referenced.ownWords);
    start = BenchClock::now();
    std::vector<CallPipeline::Turn> finalTurns;
    for (const auto& t : referenced.turns) {
        if (!CallPipeline::isDegenerateSegment(t.text) && !CallPipeline::isFillerArtifact(t.text)) finalTurns.push_back(t);
    }
    std::stable_sort(finalTurns.begin(), finalTurns.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    finalTurns = CallPipeline::foldMinorRemoteSpeakers(finalTurns);
    std::printf("  loops, fillers, sort, fold %6.1f ms\n", msSince(start));
    start = BenchClock::now();
    const QString note = CallPipeline::withTranscript("---\nstatus: transcribing\n---\n", CallPipeline::transcriptMarkdown(finalTurns));
    const auto section = CallPipeline::transcriptSection(note);
    std::printf("  note text and section    %8.1f ms  (%lld characters)\n", msSince(start),
                (long long)(section ? section->size() : 0));
    return 0;
}
