#pragma once

#include "ASREngineChoice.h"
#include "CallRecognisers.h"
#include "ChannelFile.h"
#include "Clock.h"
#include "Completeness.h"
#include "EchoCanceller.h"
#include "Env.h"
#include "OfflineDiarizer.h"
#include "PieceQueue.h"
#include "RecognisedSegment.h"
#include "ScribeWord.h"
#include "SerialQueue.h"
#include "SpeechGate.h"
#include "VoiceBench.h"
#include "VoicePrints.h"

#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <vector>

// The call transcription pipeline: one long-lived object whose work runs one
// task at a time on its own serial executor, and the records its stages share.
// The stateless stages are static functions; callers of the stateful ones get
// a future. Work on the executor stays short: long stages run elsewhere and
// bring their results back, so runs of several calls interleave.
class CallPipeline {
public:
    // One transcript turn; times are seconds from the start of the recording.
    struct Turn {
        float start = 0;
        float end = 0;
        QString text;
        QString speaker;  // "Mic" for the owner, "Remote 1", "Remote 2", ... or a diarizer's label
        bool operator==(const Turn&) const = default;
    };

    // How the speakers of a transcription were told apart.
    enum class Attribution { reference, clean, diarized, cloud };
    // Exactly the four raw values, case-sensitive; anything else is absent.
    static std::optional<Attribution> attribution(const QString& raw);
    static QString rawValue(Attribution attribution);

    struct Transcription {
        std::vector<Turn> turns;  // ordered by start, neighbouring turns of one speaker merged
        Attribution attribution = Attribution::clean;
        Completeness::Coverage coverage;
        std::optional<VoicePrints::Sidecar> voices;
    };

    // Made on first use from any thread; never destroyed.
    static CallPipeline& shared();

    CallPipeline(const CallPipeline&) = delete;
    CallPipeline& operator=(const CallPipeline&) = delete;

    // Runs `work` on the pipeline's executor after everything handed in
    // before it. Its value, or the exception it threw, reaches the future; a
    // failed task never stops the next.
    template <class Work>
    auto run(Work work) -> QFuture<std::invoke_result_t<Work&>> {
        using Result = std::invoke_result_t<Work&>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        m_queue.async([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                } else {
                    promise->addResult(work());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Whether the caller runs on the pipeline's executor.
    bool isCurrent() const { return m_queue.isCurrent(); }

    // Tells this process and the others on the session bus that a note was
    // created or rewritten (NotesChangeNotifier).
    static void signalNotesChanged();

    // --- The note's "## Conversation" section ---

    // "**" speaker "** [hh:mm:ss]: " text, turns joined by an empty line.
    static QString transcriptMarkdown(const std::vector<Turn>& turns);
    static QString timeStamp(float start);
    static QString coverageNotice(const Completeness::Coverage& coverage);
    // The section appended; the note unchanged when the transcript is empty
    // or the note names the heading anywhere.
    static QString withTranscript(const QString& note, const QString& transcript,
                                  const std::optional<QString>& notice = std::nullopt);
    // The note with a new transcript in place of the one it held: its
    // Conversation's turns replaced where the section stands (a section added
    // after the rest when it has none); its summary and commitments, which
    // the analysis of the new turns writes again, the owner's sections
    // wherever they stand, and the owner's own lines in the Conversation,
    // kept.
    static QString withNewTranscript(const QString& note, const QString& transcript,
                                     const std::optional<QString>& notice = std::nullopt);
    // The run's conversation put onto the one the note holds now. `read` is
    // the conversation as the run read it, `ours` the run's version of it,
    // line for line (its cleaning, say). When the note's is still the one
    // read, ours goes in whole. Otherwise the owner's text wins: each of the
    // note's turns whose stamp and text are still as read takes ours (under
    // the owner's speaker where they renamed it); the others stay as the
    // owner left them, and `unapplied` holds the stamps of the turns where
    // ours would have changed something.
    struct ConversationMerge {
        QString text;
        QStringList unapplied;
        bool operator==(const ConversationMerge&) const = default;
    };
    static ConversationMerge mergedConversation(const QString& read, const QString& ours, const QString& now);
    // The Conversation section's text, up to the next level-two heading.
    static std::optional<QString> transcriptSection(const QString& note);
    static int words(const QString& text);
    // Space separators and tabs off both ends; line breaks stay.
    static QString trimmedSpaces(const QString& text);

    // The voice bench report again from a written samples file, filtered; or
    // the voice memory simulation over the kept samples. Never throws: an
    // unreadable file gives one "cannot read" line.
    static QString voiceBenchReport(const QString& samplesPath, const std::optional<VoiceBench::EvidenceSet>& evidence,
                                    double minPurity, double minSeconds, bool simulate);
    static int wordCount(const std::vector<Turn>& turns);
    struct WordCounts {
        int owner = 0;
        int others = 0;
        bool operator==(const WordCounts&) const = default;
    };
    static WordCounts channelWordCounts(const std::vector<Turn>& turns);

    // --- Filters of decoded segments ---

    // The text lower-cased and split at every character that is neither a
    // letter nor a number; empty pieces dropped.
    static QStringList echoTokens(const QString& text);
    // Drops segments over less than 0.5 s of detected speech and segments the
    // recogniser itself doubts; logs and journals what it dropped.
    static std::vector<RecognisedSegment> spoken(const std::vector<RecognisedSegment>& segments,
                                                 const std::vector<float>& levels, float enter, const QString& channel,
                                                 const QString& audio,
                                                 const std::optional<QString>& journal = std::nullopt);
    static bool isSilenceHallucination(float speechSeconds);
    // The share (0 to 1) of a span in seconds that lies inside speech regions.
    static double speechCoverage(double start, double end, const std::vector<SpeechGate::Region>& regions);
    static bool isLowConfidenceSegment(float noSpeechProb, float avgLogprob);
    // Five or more texts that hold fewer than 3 distinct tokens.
    static bool isHallucinatedChannel(const QStringList& texts);

    struct TimingLeakWord {
        QString word;
        float start = 0;
        float end = 0;
        bool kept = true;
        bool operator==(const TimingLeakWord&) const = default;
    };
    struct TimingLeakDrop {
        std::vector<RecognisedSegment> segments;
        int dropped = 0;
        int judged = 0;
        std::vector<TimingLeakWord> words;
    };
    // Removes microphone words that repeat, `shiftSeconds` later in system
    // time, what the system channel said.
    static TimingLeakDrop dropTimingLeak(const std::vector<RecognisedSegment>& mic,
                                         const std::vector<RecognisedSegment>& sys, float shiftSeconds);

    // --- Turns ---

    using SpeakerAssigner = std::function<QString(float start, float end)>;
    // One channel's segments as runs of words of one speaker; absent when no
    // segment carries word timings or no turn results.
    static std::optional<std::vector<Turn>> wordLevelTurns(const std::vector<RecognisedSegment>& segments,
                                                           const SpeakerAssigner& speakerFor);
    // A short interjection between two turns of one speaker is folded into them.
    static std::vector<Turn> smoothTurns(std::vector<Turn> turns);
    // Remote speakers who said almost nothing take the main remote speaker's label.
    static std::vector<Turn> foldMinorRemoteSpeakers(std::vector<Turn> turns);
    // "Remote n" labels to 1, 2, ... in the order the turns first carry them,
    // then those of `others` no turn carries, in their order: whatever was
    // folded away leaves no gap in what the owner reads.
    static std::map<QString, QString> remoteNumbering(const std::vector<Turn>& turns, const QStringList& others);

    // --- Two-channel transcription ---

    // Both live channels cleaned of each other's bleed as a call run cleans
    // them: the microphone of the system channel; the system channel of the
    // microphone as loaded, and only when the microphone does not lead (a
    // capture skew) and the match lies later in the system channel.
    template <class Channel>
    struct EchoCleaningOf {
        Channel mic;
        Channel sys;
        std::optional<EchoCanceller::Bleed> bleed;  // the system channel inside the microphone
        std::optional<EchoCanceller::Result> micResult;  // without its samples
        std::optional<EchoCanceller::Result> sysResult;  // without its samples
        // False only for a capture skew: echo found, and the microphone leads.
        bool sysAllowed = true;
        // The system pass helped but matched at a lag of zero or less, so was not kept.
        bool sysTimingRefused = false;
    };
    template <class Sample>
    using BasicEchoCleaning = EchoCleaningOf<std::vector<Sample>>;
    using EchoCleaning = BasicEchoCleaning<float>;
    static EchoCleaning cancelEchoes(std::vector<float> mic, std::vector<float> sys);
    // The same on channels held at 16 bits (Pcm16), as a call run holds them.
    static BasicEchoCleaning<int16_t> cancelEchoes(std::vector<int16_t> mic, std::vector<int16_t> sys);
    // The same on channels on disk, as a call run holds them.
    static EchoCleaningOf<ChannelFile> cancelEchoes(ChannelFile mic, ChannelFile sys);

    // Loads both channels of a filed call, cleans each of the other's bleed,
    // pins languages, gates, decodes along the engine chain, filters, labels
    // speakers and builds the turns. Blocking; meant for the pipeline's
    // executor. Throws the loader's and the last engine's errors.
    Transcription transcribe(const QString& audioPath, const std::optional<QString>& forceLanguage = std::nullopt,
                             std::optional<ASREngineChoice::Value> forceASR = std::nullopt);

    // The engines and the environment the runs use; tests put in their own.
    void setRecognisers(std::shared_ptr<CallRecognisers> recognisers);
    void setEnvironment(Env env);
    // The engines every run and probe of the process shares, made on first use.
    std::shared_ptr<CallRecognisers> recognisers();
    // The process environment as first read, or what a test set.
    Env environment();

    // QUILLORY_CALL_MODEL as it stands (even empty), else "large-v3_947MB".
    static QString asrModel(const Env& env);
    // QUILLORY_CALL_ENGINE as it stands, absent when unset.
    static std::optional<QString> engineOverride(const Env& env);
    static bool channelAlive(const std::vector<float>& samples);
    // The same over one block of a channel as it is decoded.
    static bool anyAudible(std::span<const float> samples);
    static Attribution attribution(bool referenceAvailable, bool speakersMode);
    // A language seen more often than any other; ties and no votes give none.
    static std::optional<QString> pickLanguage(const std::vector<std::optional<QString>>& votes);
    // A strict majority among two or more languages of which at least two differ.
    static std::optional<QString> redecodeLanguage(const QStringList& languages);
    static WhisperRecognizer::DecodingOptions channelOptions(const std::optional<QString>& language);
    // How long one engine may take over a channel of this length.
    static std::chrono::milliseconds decodeTimeLimit(double audioSeconds);

    // Sample ranges of a channel outside the speech gate's regions.
    static std::vector<std::pair<size_t, size_t>> speechPauses(const std::vector<float>& samples);
    // The pieces a channel decode sends, cut in its pauses: (first sample, count).
    static std::vector<std::pair<size_t, size_t>> channelPieces(const std::vector<float>& samples);

    // The language of a channel over 20 s from the decode's own pieces: those
    // at 0.2, 0.5 and 0.8 of the channel, decoded without a language, vote.
    std::optional<QString> dominantLanguage(const std::vector<float>& samples);
    // The same on engines of the caller's own (a probe's), not the pipeline's;
    // the first piece's error, when one failed, goes to `failure`.
    std::optional<QString> dominantLanguage(const std::vector<float>& samples, CallRecognisers& engines,
                                            std::optional<QString>* failure = nullptr);
    // A Whisper decode with a re-decode in the majority language of mixed pieces.
    std::vector<RecognisedSegment> decodeChannel(const std::vector<float>& samples,
                                                 const std::optional<QString>& language, bool wordTimestamps,
                                                 const QString& channel, const QString& audioName);
    std::vector<RecognisedSegment> decodeChannel(const std::vector<float>& samples,
                                                 const std::optional<QString>& language, bool wordTimestamps,
                                                 const QString& channel, CallRecognisers& engines,
                                                 const QString& audioName);

    // --- Speakers of one channel ---

    // Speaker ids, and the speaking level of each (energy per sample over
    // speakers with 5 s or more, else 0), to labels.
    using LabelFunction =
        std::function<std::map<QString, QString>(const QStringList& ids, const std::map<QString, float>& durations)>;

    struct ChannelDiarization {
        // Merged and kept, in the diarizer's order; a folded speaker's carry
        // the id of the speaker it was folded into.
        std::vector<DiarizedSegment> segments;
        std::map<QString, QString> labels;
        std::vector<VoicePrints::Voice> voices;
        VoicePrints::DiarizerSettings settings;
        int rawClusters = 0;
        int mergedClusters = 0;
        int sameVoiceMerges = 0;  // of the merges, those after the centroids' (frames, classes, one person's pieces)
        std::map<QString, QString> merged;  // every raw id to the id it was merged into
        // Speakers of less than the shortest cluster seconds while another
        // reaches it, longest first: each folded into the nearest kept
        // speaker, or set aside when nothing tells which that is.
        struct Short {
            QString id;
            float seconds = 0;
            std::optional<QString> nearest;
            // To the nearest: their class distance (VoiceClassStats) when
            // `byClasses`, else the unit distance of their centroids.
            float distance = 0;
            bool folded = false;
            bool byClasses = false;
        };
        std::vector<Short> shortSpeakers;
    };

    struct DiarizedSpeakers {
        SpeakerAssigner assign;
        std::vector<VoicePrints::Voice> voices;
        VoicePrints::DiarizerSettings settings;
    };

    // Throws what the diarizer throws.
    ChannelDiarization diarizeChannel(const std::vector<float>& audio, const LabelFunction& labels,
                                      const QString& channel, bool tuned, float minClusterSeconds,
                                      float mergeDistance);
    // A channel of `total` samples read a part at a time.
    ChannelDiarization diarizeChannel(size_t total, const VoiceFeatures::SampleReader& audio,
                                      const LabelFunction& labels, const QString& channel, bool tuned,
                                      float minClusterSeconds, float mergeDistance);
    // When clusters are one voice class by class (VoiceClassStats): their
    // frames lie closer than `distance` where both speak, or closer than
    // `nearDistance` and their prints lie within `printAngle` (plain
    // radians) of each other. A distance of 0: never.
    struct SameClasses {
        double distance = 0;
        double nearDistance = 0;
        double printAngle = 0;
        // How far two groups are from one voice: below 1 they are one.
        double reading(const VoiceClassStats& a, const VoiceClassStats& b) const;
    };

    // How a short speaker's nearest kept voice is found: by the classes of
    // their voiced frames where both have them (else by the centroids), or
    // by the centroids alone.
    enum class Nearest { classes, centroids };

    // What a call run makes of one diarizer result: close clusters merged,
    // on the system channel clusters whose frames are one voice merged (by
    // their Gaussians, `sameVoiceGain`, 0: off, and class by class,
    // `sameClasses`), a speaker under `minClusterSeconds` folded into the
    // nearest kept one, labels, voices with their prints made of their frames.
    static ChannelDiarization channelSpeakers(const Diarization& result, size_t total,
                                              const VoiceFeatures::SampleReader& audio, const LabelFunction& labels,
                                              const QString& channel, bool tuned, float minClusterSeconds,
                                              float mergeDistance, double sameVoiceGain = systemSameVoiceGain,
                                              SameClasses sameClasses = systemSameClasses,
                                              Nearest nearest = systemShortNearest);
    // Absent after a logged failure.
    std::optional<DiarizedSpeakers> speakerAssigner(const std::vector<float>& audio, const LabelFunction& labels,
                                                    const QString& fallback, const QString& channel, bool tuned,
                                                    float minClusterSeconds, float mergeDistance,
                                                    const std::optional<QString>& journal = std::nullopt);
    std::optional<DiarizedSpeakers> speakerAssigner(size_t total, const VoiceFeatures::SampleReader& audio,
                                                    const LabelFunction& labels, const QString& fallback,
                                                    const QString& channel, bool tuned, float minClusterSeconds,
                                                    float mergeDistance,
                                                    const std::optional<QString>& journal = std::nullopt);
    // The voices a call run makes today of one channel ("sys" or "mic") of a
    // filed call, without transcribing it: both channels decoded to disk,
    // each cleaned of the other's bleed, and the channel diarized, as a run
    // does. None once `stop` is asked for. Throws the loader's and the
    // diarizer's errors.
    std::optional<std::vector<VoicePrints::Voice>> callVoices(const QString& audioPath, const QString& channel,
                                                              std::stop_token stop = {});
    // The channel kind's diarizer, made and prepared on first use.
    std::shared_ptr<SpeakerDiarizer> diarizerManager(bool tuned);
    using DiarizerFactory = std::function<std::shared_ptr<SpeakerDiarizer>(const DiarizerConfig&)>;
    // Tests put in their own diarizers; an empty factory restores the offline one.
    // Cached diarizers are dropped.
    void setDiarizerFactory(DiarizerFactory factory);
    // A new diarizer of this configuration from the factory, not cached nor prepared.
    std::shared_ptr<SpeakerDiarizer> makeDiarizer(const DiarizerConfig& config);

    // System-channel clusters whose centroids are nearer than this are one
    // speaker (unit distance). Measured with the clustering threshold by
    // tools/diarizer-calibration on voices of several synthesiser families,
    // each family picked without its own voices: at 0.85 (and at 0.55 before
    // the embedding's anchor) two remote people became one.
    static constexpr float systemMergeDistance = 0.14f;
    // Seconds of speech that make a system-channel cluster a speaker of its own.
    static constexpr float systemMinClusterSeconds = 15;
    // Measured by tools/diarizer-calibration on recorded sentences: a
    // voice's fragment lies nearer its own voice class by class than by the
    // windows' centroids, where two people of one call sit as near as it.
    static constexpr Nearest systemShortNearest = Nearest::classes;
    // System-channel clusters are one voice, whatever their centroids, while
    // two Gaussians describe their pooled voiced frames better than one by
    // less than this (FrameGaussian::splitGain). Measured by
    // tools/diarizer-calibration, the middle of the gains at the least error:
    // the mean vectors of a few sentences of one voice lie as far apart as
    // two people's, their frames do not.
    static constexpr double systemSameVoiceGain = 2.8;
    // System-channel clusters that are one voice class by class, whatever
    // their length: a sentence a voice says again and again leaves a cluster
    // of its own, by its words, that sits in the classes of its voice, and
    // whose print is its voice's. Measured by tools/diarizer-calibration, the
    // middle of the settings at the least error that split no voice: frames
    // alone join no two people of its calls below about 3.3, and two people's
    // prints in one call lie 0.25 or more apart.
    static constexpr SameClasses systemSameClasses{2.9, 4.5, 0.23};
    static DiarizerConfig systemDiarizerConfig();
    static DiarizerConfig micFallbackDiarizerConfig();
    static VoicePrints::DiarizerSettings diarizerSettings(const DiarizerConfig& config, float minClusterSeconds,
                                                          float mergeDistance);
    // Every id to the smallest id of its group of close centroids.
    static std::map<QString, QString> mergeCloseClusters(const std::map<QString, std::vector<float>>& table,
                                                         float maxDistance);
    // `merged` (every id to its group's id) after the groups whose pooled
    // frames are one voice join, the closest pair first, while their split
    // gain is below `maxGain`; a joined group goes by the smaller id. Ids
    // without frames stay as they are.
    static std::map<QString, QString> mergeSameVoices(const std::map<QString, FrameGaussian>& frames,
                                                      std::map<QString, QString> merged, double maxGain);
    // The same for groups that are one voice class by class.
    static std::map<QString, QString> mergeSameClasses(const std::map<QString, VoiceClassStats>& classes,
                                                       std::map<QString, QString> merged, const SameClasses& same);
    // `merged` after groups of less than `leastSeconds` of speech that lie
    // nearer one another than any group of `leastSeconds` or more (found as
    // `nearest` says) join, the nearest pair first; a joined group that
    // reaches `leastSeconds` is one speaker, the others stay as they were.
    static std::map<QString, QString> mergeShortPieces(const Diarization& result, std::map<QString, QString> merged,
                                                       float leastSeconds, Nearest nearest);
    static float unitDistance(const std::vector<float>& a, const std::vector<float>& b);
    static std::map<QString, QString> remoteLabels(const QStringList& ids, const std::map<QString, float>& durations);
    static std::map<QString, QString> micFallbackLabels(const QStringList& ids,
                                                        const std::map<QString, float>& durations);
    static std::map<QString, QString> scribeRemoteLabels(const std::vector<ScribeWord>& words);
    static std::optional<SpeakerAssigner> scribeSpeakerAssigner(const std::vector<ScribeWord>& words,
                                                                const QString& fallback);

    // --- Voice samples of past calls: the voice bench and the gallery backfill ---

    struct VoiceCollection {
        std::vector<VoiceBench::Sample> samples;  // newest note first, then the diarizer's voice order
        VoiceBench::RunNotes notes;               // `seconds` left at 0
    };
    // One progress line (no line feed); standard error when empty.
    using VoiceProgress = std::function<void(const QString& line)>;
    // Re-diarizes the system side of every call note that names a remote
    // person (the newest `maxCalls` of them), a call at a time on the calling
    // thread, never the executor, and ties each voice to the person whose
    // turns it overlaps. Never throws: a note it cannot use is counted.
    VoiceCollection collectVoiceSamples(const QString& root, std::optional<qint64> maxCalls,
                                        const VoiceBench::Owner& owner, const QString& tag,
                                        const VoiceProgress& progress = {});
    // The dominant language of the texts joined; none under 20 words.
    static std::optional<QString> language(const QStringList& texts);
    // Collects, reports and leaves samples.json (pseudonyms only),
    // names.json (the key) and report.txt in `outDir`, by default a folder
    // private to the user; the three replace the last run's together or not
    // at all. The report, then where the files went or why they did not.
    QString voiceBench(const QString& root, std::optional<qint64> maxCalls, const std::optional<QString>& outDir,
                       const VoiceBench::Owner& owner, const Clock& clock = Clock::system(),
                       const VoiceProgress& progress = {});
    // Enrols the owner-confirmed and hand-named voices of 60 s or more into
    // the gallery at `out` through the gallery's locked update; the report.
    QString voiceBackfill(const QString& root, const QString& out, std::optional<qint64> maxCalls,
                          const VoiceBench::Owner& owner, const Clock& clock = Clock::system(),
                          const VoiceProgress& progress = {});

    // --- Caption cleanup and echo removal from the owner's turns ---

    static QString cleanCaptions(const QString& text);
    static QStringList sentencePieces(const QString& text);
    static std::vector<Turn> sentences(const Turn& turn);
    static double textSimilarity(const QStringList& a, const QStringList& b);
    static double textContainment(const QStringList& a, const QStringList& b);
    static bool spansOverlap(const Turn& a, const Turn& b, float slack);

    struct EchoDedup {
        std::vector<Turn> turns;
        int dropped = 0;
        int ownSentences = 0;
        bool degraded() const { return dropped != 1 && dropped >= 0.15 * ownSentences; }
    };
    static EchoDedup dropEchoedSentences(const std::vector<Turn>& turns, bool hasReference);

    static QStringList comparableWords(const QString& text);
    static inline const double referenceWindowScales[] = {0.8, 1.0, 1.3};
    struct WordRange {
        qsizetype lower = 0;
        qsizetype upper = 0;  // exclusive
        bool operator==(const WordRange&) const = default;
    };
    static std::optional<WordRange> locateReference(const QStringList& mic, const QStringList& reference);

    struct ReferenceDedup {
        std::vector<Turn> turns;
        int excisedWords = 0;
        int ownWords = 0;
        bool speakersMode() const { return excisedWords > 0 && excisedWords >= 0.05 * ownWords; }
    };
    static ReferenceDedup dropReferencedSpans(const std::vector<Turn>& turns);

    static bool isDegenerateRun(const QString& piece);
    static bool isDegenerateSegment(const QString& text);
    static bool isFillerArtifact(const QString& text);
    static const QSet<QString>& fillerArtifacts();
    static const QSet<QString>& fillerWords();

private:
    CallPipeline();

    static QStringList whiteSpaceWords(const QString& text);

    SerialQueue m_queue;

    struct CallRun;
    struct ChannelGate {
        std::vector<float> levels;
        float enter = 0;
        std::vector<SpeechGate::Region> regions;
    };
    // Measured a block at a time from the channel's file.
    static ChannelGate gate(const ChannelFile& channel);
    static std::vector<std::pair<size_t, size_t>> speechPauses(const std::vector<SpeechGate::Region>& regions,
                                                               size_t total);
    // One channel's Whisper pieces on a queue: per piece, the vote's request
    // (without a language) and the decode's (in the channel's language). A
    // vote's answer in the decode's language is kept, not sent again.
    struct WhisperPieces {
        WhisperRecognizer::SampleReader read;
        std::vector<std::pair<size_t, size_t>> pauses;
        std::vector<std::pair<size_t, size_t>> pieces;  // cut in the pauses, at most 30 s each
        bool wordTimestamps = false;
        std::vector<size_t> voters;  // the piece of each vote, once sent
        std::vector<std::optional<PieceQueue::Ticket>> votes;
        std::vector<std::optional<PieceQueue::Ticket>> decodes;
        std::optional<QString> language;  // of the decode's requests
        bool decoding = false;
    };
    static WhisperPieces whisperPieces(size_t total, WhisperRecognizer::SampleReader read,
                                       std::vector<std::pair<size_t, size_t>> pauses, bool wordTimestamps);
    // Sends the voting pieces, those at 0.2, 0.5 and 0.8 of the channel, at once.
    static void sendVotes(PieceQueue& queue, WhisperPieces& channel);
    // Their language (sent first when they are not), as soon as the answers
    // in settle it (`early`), else when all are in.
    static std::optional<QString> vote(PieceQueue& queue, WhisperPieces& channel, bool early,
                                       std::optional<QString>* failure);
    // Sends every piece whose vote is not kept; a vote still out is judged when it is in.
    static void startDecode(PieceQueue& queue, WhisperPieces& channel, const std::optional<QString>& language);
    // The pieces whose vote answered in `language`, once every vote is in.
    static std::vector<size_t> keptVotes(PieceQueue& queue, const WhisperPieces& channel,
                                         const std::optional<QString>& language);
    // The decode of the channel in `language` (started when it is not), and a
    // re-decode in the majority language of mixed pieces when it had none.
    std::vector<RecognisedSegment> decodeWhisper(PieceQueue& queue, WhisperPieces& pieces, CallRecognisers& engines,
                                                 const std::optional<QString>& language, const QString& channel,
                                                 const QString& audioName);
    static void reportSilence(const ChannelGate& gate, const QString& channel, const QString& audioName);
    // The engine chain on a channel file: the cloud takes the channel in one
    // request, read block by block into it; Parakeet the stretches with speech
    // that the vote's kept pieces leave; Whisper its pieces. `parakeet`: whether Parakeet
    // takes the channel, when already settled.
    std::vector<RecognisedSegment> decode(const ChannelFile& samples, const ChannelGate& gate, WhisperPieces& pieces,
                                          const std::optional<QString>& language, std::optional<bool> parakeet,
                                          const QString& channel, ASREngineChoice::Value engine, CallRun& run);
    Transcription speakersAndTurns(CallRun& run);

    std::mutex m_engineLock;
    std::shared_ptr<CallRecognisers> m_recognisers;
    std::optional<Env> m_env;

    std::mutex m_diarizerLock;  // the slots; never held while a diarizer works
    DiarizerFactory m_diarizerFactory;
    std::shared_ptr<SpeakerDiarizer> m_diarizer;
    std::shared_ptr<SpeakerDiarizer> m_micDiarizer;
};
