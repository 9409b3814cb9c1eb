#pragma once

#include "EchoCanceller.h"
#include "ProbeReport.h"
#include "RecognisedSegment.h"
#include "SpeechGate.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// What the call pipeline's real stages make of one recording or note, for the
// command line: each operation replays stages on the pipeline's shared
// engines with extra measurement and returns its report; none writes a note.
// A report's first line starts with its upper-case tag and the name of what
// was probed. The operations block; the one-shot job runs them on a thread of
// its own.
class PipelineProbes {
public:
    // "AEC-PROBE": both directions of echo cancellation and the capture skew.
    static ProbeReport aecProbe(const QString& audio);
    // One direction: `mic` cleaned of `ref` as the pipeline cleans it.
    static QString aecVerdict(const QString& label, const std::vector<float>& mic, const std::vector<float>& ref);
    // A direction's outcome; `bleed` gives the correlation when there was none.
    static QString aecVerdict(const QString& label, const std::optional<EchoCanceller::Result>& result,
                              const std::optional<EchoCanceller::Bleed>& bleed, bool timingRefused);

    // "COVERAGE" / "COVERAGE-ASR": how much of a note's speech its transcript covers.
    static ProbeReport coverageProbe(const QString& note, const QString& root);
    static ProbeReport coverageProbeASR(const QString& note, const QString& root);

    // "SEG-PROBE": gate levels, regions and decoded segments of both channels.
    static ProbeReport segmentProbe(const QString& audio, const std::optional<QString>& language);
    // Every microphone and system segment whose token similarity
    // (CallPipeline::textSimilarity of their echoTokens) is above `above`, in
    // microphone order and within it system order. Only pairs that share a
    // rare enough token, or where two must be shared a rare enough pair of
    // them, are compared, so it takes about as long as its answer rather than
    // the product of the two counts.
    struct SimilarPair {
        size_t mic = 0;
        size_t sys = 0;
        double similarity = 0;
        bool operator==(const SimilarPair&) const = default;
    };
    static std::vector<SimilarPair> similarPairs(const std::vector<RecognisedSegment>& mic,
                                                 const std::vector<RecognisedSegment>& sys, double above);
    // The RMS level of the samples between two times in seconds; 0 for an empty span.
    static float segmentLevel(const std::vector<float>& samples, float start, float end);

    // "LEAK-PROBE": the timing-leak drop replayed word by word.
    static ProbeReport leakProbe(const QString& audio, const std::optional<QString>& language, bool force);

    // "HALLU-PROBE", "ENGINE-BENCH", "LANG-PROBE", "ASR-BENCH", "DIAR-PROBE", "SCRIBE-PROBE".
    static ProbeReport hallucinationProbe(const QString& audio, const std::optional<QString>& language);
    static ProbeReport engineBench(const QString& audio, const std::optional<QString>& language);
    static ProbeReport langProbe(const QString& audio);
    static ProbeReport asrBench(const QString& audio, const std::optional<QString>& language);
    static ProbeReport diarProbe(const QString& audio, int channel, const std::vector<double>& thresholds);
    static ProbeReport scribeProbe(const QString& audio, int channel, const std::optional<QString>& language);

    // --- Comparing what two engines heard ---

    // One recognised word: as written, and lower-cased with everything but
    // letters and digits removed; seconds from the start of the audio.
    struct ProbeWord {
        QString raw;
        QString norm;
        float start = 0;
        float end = 0;
        bool operator==(const ProbeWord&) const = default;
    };
    // The longest common subsequence's length over the longer list's; 0 when
    // either is empty.
    static double agreement(const QStringList& a, const QStringList& b);
    // One flag per word of each list: whether it belongs to the common
    // subsequence (on ties the walk back moves along the first list). Memory
    // grows with about the square root of the first list's length times the
    // second's, and counts do not wrap.
    struct Matched {
        std::vector<bool> a;
        std::vector<bool> b;
        bool operator==(const Matched&) const = default;
    };
    static Matched lcsMatched(const QStringList& a, const QStringList& b);
    // The segments' words in order: from word timings when a segment has them,
    // else its text split at white space with the segment's times; words
    // without letters or digits dropped.
    static std::vector<ProbeWord> probeWords(const std::vector<RecognisedSegment>& segments);
    // The norms of the words.
    static QStringList norms(const std::vector<ProbeWord>& words);
    // How many of one engine's unmatched words fall into speech (2 or more
    // frames at or above `enter` within 0.15 s of the word) and how many into
    // silence, then up to 200 "SILENT" lines.
    static QString verdictLine(const QString& label, const QString& engine, const std::vector<ProbeWord>& words,
                               const std::vector<bool>& matched, const std::vector<float>& levels, float enter);

    // --- Decoding for the probes ---

    // The segments that hold 0.5 s or more of gated speech and that the
    // recogniser does not doubt itself, in order.
    static std::vector<RecognisedSegment> gated(const std::vector<RecognisedSegment>& segments,
                                                const std::vector<float>& audio);

    // Decodes one channel ("mic" or "sys"); throws what the engine throws.
    using ChannelDecode =
        std::function<std::vector<RecognisedSegment>(const std::vector<float>& samples, const QString& channel)>;
    // The pipeline's Whisper recogniser, without word timings.
    static ChannelDecode pipelineWhisper(const std::optional<QString>& language, const QString& audioName);
    // Both channels decoded at once; the wall time until both have ended, and
    // each failure's text.
    struct ConcurrentPass {
        double seconds = 0;
        std::optional<QString> micError;
        std::optional<QString> sysError;
    };
    static ConcurrentPass concurrentDecode(const std::vector<float>& mic, const std::vector<float>& sys,
                                           const ChannelDecode& decodeMic, const ChannelDecode& decodeSys);

    // --- Shared by the probes ---

    // How "unavailable" lines name the local Whisper recogniser.
    static QString whisperComponent();
    // Loads the pipeline's cached Whisper recogniser when it is not loaded.
    // Absent when it is ready; else the report "<tag> <name>: Whisper speech
    // server unavailable" ("<tag>: ..." without a name), the reason going to the log.
    static std::optional<ProbeReport> whisperUnavailable(const QString& tag, const QString& name);
};
