#pragma once

#include "ParakeetASR.h"
#include "SpeechServerConfig.h"
#include "VoiceFeatures.h"

#include <QString>

#include <memory>
#include <span>
#include <stop_token>
#include <vector>

class ServerSupervisor;

// A Parakeet model version on its local speech server (SpeechServers), which
// speaks the same transcription request as Whisper's. The server's words come
// back as token timings, one token per word beginning with "▁", so
// ParakeetASR::timedWords turns them into words as for any recognition.
class ParakeetRecognizer {
public:
    enum class Version { v2, v3 };

    struct Result {
        QString text;  // trimmed
        std::vector<ParakeetASR::TokenTiming> tokenTimings;
    };

    // "parakeet-tdt-0.6b-v3", "parakeet-tdt-0.6b-v2": the model's folder and name.
    static QString modelName(Version version);
    static SpeechServerConfig config(Version version, const Settings& settings = Settings::standard());
    // The model file is on disk, or a port is set.
    static bool isCached(Version version, const Settings& settings = Settings::standard());

    // Adopts or starts the version's server and waits until it answers.
    // Throws AIEngineError::notConfigured naming the model and its settings.
    static std::shared_ptr<ParakeetRecognizer> load(Version version, std::stop_token stop = {},
                                                   const Settings& settings = Settings::standard());

    Version version() const { return m_version; }
    // Samples: 16 kHz mono; no language hint. Throws AIEngineError for an
    // unusable answer, SpeechServerError when the server does not answer,
    // LoopbackHttp::Error when stopped.
    Result transcribe(std::span<const float> samples, std::stop_token stop = {}) const;
    // The same over `total` samples that `read` gives a block at a time
    // straight into the request, so the channel is never held as floats whole.
    Result transcribe(size_t total, const VoiceFeatures::SampleReader& read, std::stop_token stop = {}) const;

    // A verbose_json answer as text and token timings.
    static Result parse(const QJsonObject& reply);

private:
    ParakeetRecognizer(Version version, SpeechServerConfig config, std::shared_ptr<ServerSupervisor> server);

    Version m_version;
    SpeechServerConfig m_config;
    std::shared_ptr<ServerSupervisor> m_server;
};
