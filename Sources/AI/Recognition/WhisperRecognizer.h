#pragma once

#include "RecognisedSegment.h"
#include "SpeechServerConfig.h"
#include "VoiceFeatures.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

class ServerSupervisor;

// A Whisper model on its local speech server (SpeechServers). Loading adopts
// or starts the server; each transcription is one request per chunk.
class WhisperRecognizer {
public:
    enum class Chunking { None, VoiceActivity };

    // The decoding settings a local server takes; the rest of a decode's
    // settings are the server's own.
    struct DecodingOptions {
        std::optional<QString> language;  // forced language code; none: detected
        std::optional<double> temperature = 0.0;
        std::optional<double> temperatureIncrementOnFallback = 0.2;
        bool wordTimestamps = false;
        Chunking chunking = Chunking::None;
        // Sample ranges without speech; chunks are cut inside them so that no
        // word is split between two requests.
        std::vector<std::pair<size_t, size_t>> pauses;
        // Chunks in flight at once; a server that takes one request at a
        // time simply queues the rest.
        int workers = 1;
    };

    struct Result {
        QString text;
        QString language;  // a code ("en"); empty when the server gave none
        std::vector<RecognisedSegment> segments;
    };

    // The model folder of a tag: "openai_whisper-" + tag.
    static QString folderName(const QString& tag);
    static SpeechServerConfig config(const QString& tag, const Settings& settings = Settings::standard());

    // Adopts or starts the tag's server and waits until it answers; a model
    // file that is missing where a server program could run it is downloaded
    // first (SpeechModelFetch). Throws AIEngineError::notConfigured naming the
    // model and its settings, or QuilloryError when the download fails.
    static std::shared_ptr<WhisperRecognizer> load(const QString& tag, std::stop_token stop = {},
                                                  const Settings& settings = Settings::standard());

    const QString& tag() const { return m_tag; }

    using SampleReader = VoiceFeatures::SampleReader;

    // One result per chunk (one without chunking). Throws AIEngineError for
    // an unusable answer, SpeechServerError when the server does not answer,
    // LoopbackHttp::Error when stopped.
    std::vector<Result> transcribe(std::span<const float> samples, const DecodingOptions& options,
                                   std::stop_token stop = {}) const;
    // The same over `total` samples that `read` fills in on demand: each chunk
    // is read just before it is sent, so only the chunks in flight are held.
    // `read` is called from the workers at once; what it throws is thrown.
    std::vector<Result> transcribe(size_t total, const SampleReader& read, const DecodingOptions& options,
                                   std::stop_token stop = {}) const;

    // A verbose_json answer as a result; times shifted by `offsetSeconds`.
    static Result parse(const QJsonObject& reply, double offsetSeconds = 0);
    // "english" → "en"; a code stays as it is; unknown names stay as they are.
    static QString languageCode(const QString& nameOrCode);
    // Chunks of at most `maxSeconds`: (first sample, sample count). Each is
    // cut in the middle of the last pause that ends after its first third;
    // where no pause fits, at the quietest tenth of a second in its last third.
    static std::vector<std::pair<size_t, size_t>> voiceChunks(std::span<const float> samples, double maxSeconds = 30,
                                                              const std::vector<std::pair<size_t, size_t>>& pauses = {});
    // The same chunks of `total` samples that `read` fills in on demand
    // (from, count, out): only the stretches searched for a quiet cut are read.
    static std::vector<std::pair<size_t, size_t>> voiceChunks(size_t total, const SampleReader& read, double maxSeconds,
                                                              const std::vector<std::pair<size_t, size_t>>& pauses);
    // The request's form fields for the options.
    static QList<QPair<QString, QString>> fields(const QString& model, const DecodingOptions& options);

private:
    WhisperRecognizer(QString tag, SpeechServerConfig config, std::shared_ptr<ServerSupervisor> server);

    QString m_tag;
    SpeechServerConfig m_config;
    std::shared_ptr<ServerSupervisor> m_server;
};
