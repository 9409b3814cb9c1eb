#pragma once

#include "SpeechServerConfig.h"
#include "ServerSupervisor.h"
#include "VoiceFeatures.h"

#include <QJsonObject>
#include <QList>
#include <QPair>

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>
#include <stop_token>

// The local speech servers of this process, one per model, shared by every
// caller (dictation, the re-decode, the call pipeline). A server is kept
// while its settings stay the same; changed settings give a new one.
class SpeechServers {
public:
    using Field = QPair<QString, QString>;

    static SpeechServers& shared();

    // The supervisor of the model's server, made on first use.
    std::shared_ptr<ServerSupervisor> server(const SpeechServerConfig& config);
    // Makes sure the server answers: adopts or starts it. Throws
    // AIEngineError::notConfigured naming the model and its settings, or
    // SpeechServerError when nothing answers on the port the owner set.
    std::shared_ptr<ServerSupervisor> ready(const SpeechServerConfig& config, std::stop_token stop);
    // The same for a server already in hand (a loaded recogniser keeps its own,
    // even after a settings change made a new one).
    static void ensureReady(ServerSupervisor& server, const SpeechServerConfig& config, std::stop_token stop);
    // Stops the servers this process started (at quit); adopted ones stay.
    void stopAll();

    // One transcription request: the samples as a 16-bit WAV "file" after
    // the fields, to the server made ready first (ensureReady). The listener
    // is checked before; the answer must be a JSON object. A server that
    // does not answer (it died under the request, and its supervisor starts
    // it again) is asked for again and sent the request once more. Throws
    // AIEngineError (not configured, refused, bad answer), SpeechServerError
    // (no answer on the port, its time limit passed) or LoopbackHttp::Error
    // (stopped).
    static QJsonObject transcribe(ServerSupervisor& server, const SpeechServerConfig& config,
                                  std::span<const float> samples, const QList<Field>& fields,
                                  std::chrono::milliseconds timeout, std::stop_token stop);
    // The same over `total` samples that `read` gives a block at a time
    // straight into the request (ScribeTranscriber::multipartBody).
    static QJsonObject transcribe(ServerSupervisor& server, const SpeechServerConfig& config, size_t total,
                                  const VoiceFeatures::SampleReader& read, const QList<Field>& fields,
                                  std::chrono::milliseconds timeout, std::stop_token stop);

    // The readiness and identity probe: half a second of silence must come
    // back as a JSON object with a string "text".
    static bool probe(quint16 port, const QString& model, std::stop_token stop);

private:
    SpeechServers() = default;
    static QJsonObject sendOnce(ServerSupervisor& server, const SpeechServerConfig& config, size_t total,
                                const VoiceFeatures::SampleReader& read, const QList<Field>& fields,
                                std::chrono::milliseconds timeout, std::stop_token stop);
    std::mutex m_mutex;
    std::map<QString, std::pair<SpeechServerConfig, std::shared_ptr<ServerSupervisor>>> m_servers;
    // Servers replaced after a settings change: recognisers loaded before it may
    // still use them, so the quit stops them too.
    std::vector<std::shared_ptr<ServerSupervisor>> m_replaced;
};
