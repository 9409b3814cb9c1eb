#pragma once

#include "ASREngineChoice.h"
#include "AsrDecodeLane.h"
#include "AsrGate.h"
#include "AsrWarmUpLane.h"
#include "CloudMeter.h"
#include "DictationEngine.h"
#include "DictationTranscription.h"
#include "Env.h"
#include "ScribeTranscriber.h"
#include "Settings.h"
#include "WhisperRecognizer.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

// Turns one dictation's samples into text: the cloud service when the owner
// chose it (the machine takes over on any failure or empty answer), else the
// local engine the model tag names: Parakeet v3, Parakeet v3 behind the
// English gate and v2, or Whisper for any other tag. Owns the dictation's
// models for the life of the process. State is kept under a short lock;
// loads, decodes and requests run outside it.
class DictationTranscriber {
public:
    // A loaded recogniser's decode.
    using Decode = AsrDecodeLane::Decode;

    // Where the models and the cloud come from; the program's own by default,
    // stand-ins in tests.
    struct Engines {
        // Loads a Parakeet lane's model (blocking, throwing).
        std::function<Decode(AsrWarmUpLane lane)> loadParakeet;
        // Loads the Whisper model of a tag (blocking, throwing).
        std::function<Decode(const QString& tag)> loadWhisper;
        // The cloud client (its base address and key).
        ScribeTranscriber scribe;
        // The language identifier of the gate; made once, on first use.
        std::function<AsrGate::Identify()> makeIdentifier = AsrGate::systemIdentifier;
        CloudMeter::Journal journal = CloudMeter::defaultJournal();
    };

    struct ParakeetLanes {
        std::shared_ptr<AsrDecodeLane> v3;
        std::shared_ptr<AsrDecodeLane> v2;
    };

    struct PreloadedLane {
        AsrWarmUpLane lane;
        qint64 ms = 0;
    };

    static inline const QStringList parakeetTags{AsrLanes::v3Tag, AsrLanes::gatedTag};
    static constexpr double knownModelLimitSeconds = 120;
    static constexpr double coldModelLimitSeconds = 900;

    explicit DictationTranscriber(Engines engines);
    DictationTranscriber(const DictationTranscriber&) = delete;
    DictationTranscriber& operator=(const DictationTranscriber&) = delete;

    // The program's one transcriber over its own engines.
    static DictationTranscriber& shared();
    // The engines the program uses.
    static Engines defaultEngines();

    // QUILLORY_DICTATION_MODEL, else "dictationModel", else the v3 tag.
    static QString modelTag(const Settings& defaults, const Env& environment);
    static DictationEngine engine(const QString& tag);
    static bool gated(const QString& tag);

    // The limit of the next transcription of `tag`: 120 s when that tag's
    // models are known to be loaded, else 900 s.
    double timeLimitSeconds(const QString& tag) const;

    // The dictation's transcription under its time limit: reads the model tag
    // anew, picks 120 or 900 s, and throws TranscriptionTimeout when it passes
    // (the work is stopped; what it loads on its way stays).
    DictationTranscription transcribeReportingEngine(std::span<const float> samples, ASREngineChoice::Value asr);
    QString transcribe(std::span<const float> samples, ASREngineChoice::Value asr);

    // The work for a given tag, without a time limit; the stop token is
    // honoured by waits and requests.
    DictationTranscription transcribeReportingEngine(std::span<const float> samples, const QString& tag,
                                                     ASREngineChoice::Value asr, std::stop_token stop = {});
    QString transcribe(std::span<const float> samples, const QString& tag, ASREngineChoice::Value asr,
                       std::stop_token stop = {});

    // What the cloud service made of the samples: its text, empty when it
    // heard nothing; or, when it gave none, the failure (no key, an error
    // status, an answer that cannot be read, no connection), journaled.
    struct ScribeAttempt {
        std::optional<QString> text;
        std::exception_ptr failure;
    };
    static ScribeAttempt attemptOnScribe(std::span<const float> samples, const ScribeTranscriber& client,
                                         const CloudMeter::Journal& journal, std::stop_token stop = {});
    ScribeAttempt attemptOnScribe(std::span<const float> samples, std::stop_token stop = {}) const;

    // Dictation through the cloud service: the text, or nothing after a
    // journaled failure or an empty answer. Never throws.
    static std::optional<QString> transcribeOnScribe(std::span<const float> samples, const ScribeTranscriber& client,
                                                     const CloudMeter::Journal& journal, std::stop_token stop = {});
    std::optional<QString> transcribeOnScribe(std::span<const float> samples, std::stop_token stop = {}) const;

    // Loads the tag's lanes whose models `isOnDisk`; one entry per lane this
    // call loaded.
    std::vector<PreloadedLane> preloadParakeetLanes(const QString& tag,
                                                    const std::function<bool(AsrWarmUpLane)>& isOnDisk);
    // The tag's lanes that hold a loaded model; never loads one.
    std::vector<std::shared_ptr<AsrDecodeLane>> loadedLanesToWarm(const QString& tag) const;

    // The texts of a Whisper decode's results joined by single spaces, trimmed.
    static QString joinedText(const std::vector<WhisperRecognizer::Result>& results);

    std::optional<QString> loadedTagMirror() const;
    bool parakeetV2Loaded() const;

private:
    ParakeetLanes makeParakeetLanes() const;
    ParakeetLanes lanesMakingThem();
    DictationTranscription transcribeParakeet(std::span<const float> samples, bool gated, std::stop_token stop);
    QString transcribeWhisper(const QString& tag, std::span<const float> samples, std::stop_token stop);
    AsrGate::Identify gateIdentifier();

    const Engines m_engines;

    mutable std::mutex m_lock;
    std::shared_ptr<AsrDecodeLane> m_whisper;  // serves m_whisperTag only
    QString m_whisperTag;
    std::optional<ParakeetLanes> m_parakeetLanes;
    std::optional<QString> m_loadedTag;  // also the mirror the limit is chosen from
    bool m_v2Loaded = false;

    std::once_flag m_identifierOnce;
    AsrGate::Identify m_identifier;
};
