#include "SpeechServers.h"

#include "AtomicFile.h"
#include "AIEngineError.h"
#include "ListenerOwner.h"
#include "Log.h"
#include "LoopbackHttp.h"
#include "ProcessQuit.h"
#include "QuilloryConfig.h"
#include "ScribeTranscriber.h"
#include "ShownText.h"
#include "SpeechServerError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <vector>

SpeechServers& SpeechServers::shared() {
    // Lives for the whole process; the quit routine stops its children.
    static SpeechServers* servers = new SpeechServers();
    return *servers;
}

std::shared_ptr<ServerSupervisor> SpeechServers::server(const SpeechServerConfig& config) {
    std::shared_ptr<ServerSupervisor> replaced;
    std::shared_ptr<ServerSupervisor> current;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_servers.find(config.name);
        if (found != m_servers.end() && found->second.first == config) return found->second.second;
        if (found != m_servers.end()) {
            replaced = found->second.second;
            m_replaced.push_back(replaced);
        }
        ServerSupervisor::Options options;
        options.name = QStringLiteral("speech server (%1)").arg(config.model);
        options.port = config.port;
        options.launch = config.launch();
        const QString model = config.model;
        options.probe = [model](quint16 port, std::stop_token stop) { return SpeechServers::probe(port, model, stop); };
        options.probeWhat = QStringLiteral("a test transcription");
        options.modelName = QFileInfo(config.modelFile).fileName();
        current = std::make_shared<ServerSupervisor>(options);
        m_servers[config.name] = {config, current};
    }
    if (replaced) replaced->stop();
    return current;
}

std::shared_ptr<ServerSupervisor> SpeechServers::ready(const SpeechServerConfig& config, std::stop_token stop) {
    std::shared_ptr<ServerSupervisor> supervisor = server(config);
    ensureReady(*supervisor, config, stop);
    return supervisor;
}

namespace {

// Why a server is not ready, thrown as ensureReady tells it.
void throwUnlessReady(const ServerSupervisor& server, const ServerSupervisor::Outcome& outcome, const SpeechServerConfig& config,
                      const std::stop_token& stop) {
    if (outcome.ready()) return;
    ProcessQuit::throwIfBegun();
    if (stop.stop_requested())
        throw LoopbackHttp::Error(LoopbackHttp::Error::Kind::Stopped, QStringLiteral("speech server start stopped"));
    switch (outcome.state) {
    case ServerSupervisor::State::NotConfigured:
        // A set port is the owner's setup: its server stopped, which is no
        // reason to send them back to the settings.
        if (config.port) throw SpeechServerError::noAnswer(config.port, config.model);
        throw AIEngineError::notConfigured(
            config.notConfiguredDetail(QStringLiteral("no port, server program or model file is set")));
    case ServerSupervisor::State::NotReady:
        // Installed, with its model, and running: only slower than the wait.
        if (outcome.tooSlow) {
            const QString log = config.logPath();
            throw SpeechServerError::slowToStart(outcome.port, config.model, server.options().readinessWait.count() / 1000,
                                                 QFileInfo::exists(log) ? log : QString());
        }
        throw AIEngineError::notConfigured(config.notConfiguredDetail(outcome.detail));
    case ServerSupervisor::State::Refused:
        throw AIEngineError::notConfigured(
            config.notConfiguredDetail(QStringLiteral("the server on its port was refused (%1)").arg(outcome.detail)));
    default:
        throw AIEngineError::notConfigured(config.notConfiguredDetail(outcome.detail));
    }
}

}  // namespace

void SpeechServers::ensureReady(ServerSupervisor& server, const SpeechServerConfig& config, std::stop_token stop) {
    AtomicFile::makeFolders(QuilloryConfig::dir());
    throwUnlessReady(server, server.ensureReady(stop), config, stop);
}

void SpeechServers::stopAll() {
    std::vector<std::shared_ptr<ServerSupervisor>> servers;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [name, entry] : m_servers) servers.push_back(entry.second);
        servers.insert(servers.end(), m_replaced.begin(), m_replaced.end());
    }
    for (const auto& server : servers) server->stop();
}

QJsonObject SpeechServers::transcribe(ServerSupervisor& server, const SpeechServerConfig& config,
                                      std::span<const float> samples, const QList<Field>& fields,
                                      std::chrono::milliseconds timeout, std::stop_token stop) {
    return transcribe(server, config, samples.size(), VoiceFeatures::reader(samples), fields, timeout, stop);
}

QJsonObject SpeechServers::transcribe(ServerSupervisor& server, const SpeechServerConfig& config, size_t total,
                                      const VoiceFeatures::SampleReader& read, const QList<Field>& fields,
                                      std::chrono::milliseconds timeout, std::stop_token stop) {
    ensureReady(server, config, stop);
    try {
        return sendOnce(server, config, total, read, fields, timeout, stop);
    } catch (const SpeechServerError& error) {
        if (error.kind() != SpeechServerError::Kind::NoAnswer) throw;
        throwUnlessReady(server, server.ensureReadyAfterFailure(error.port(), stop), config, stop);
        Log::line(QStringLiteral("speech server (%1) did not answer on port %2; the request goes once more, to port %3")
                      .arg(config.model)
                      .arg(error.port())
                      .arg(server.port()));
        return sendOnce(server, config, total, read, fields, timeout, stop);
    }
}

QJsonObject SpeechServers::sendOnce(ServerSupervisor& server, const SpeechServerConfig& config, size_t total,
                                    const VoiceFeatures::SampleReader& read, const QList<Field>& fields,
                                    std::chrono::milliseconds timeout, std::stop_token stop) {
    // The holder of a port can change between requests: the owner's audio
    // goes only to a listener of the owner or the system. None at all is a
    // server gone.
    const quint16 port = server.port();
    switch (ListenerOwner::check(port)) {
    case ListenerOwner::Verdict::Trusted:
        break;
    case ListenerOwner::Verdict::NoListener:
        throw SpeechServerError::noAnswer(port, config.model);
    case ListenerOwner::Verdict::Untrusted:
        throw AIEngineError::notConfigured(config.notConfiguredDetail(
            QStringLiteral("the listener on port %1 no longer belongs to you or the system").arg(port)));
    }
    const QByteArray boundary = "quillory-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    LoopbackHttp::Request request;
    request.method = "POST";
    request.path = SpeechServerConfig::inferencePath().toUtf8();
    request.contentType = "multipart/form-data; boundary=" + boundary;
    request.body = ScribeTranscriber::multipartBody(boundary, fields, total, read, 16000, QStringLiteral("audio.wav"));
    request.timeout = timeout;
    LoopbackHttp::Response response;
    try {
        response = LoopbackHttp::send(port, request, stop);
    } catch (const LoopbackHttp::Error& error) {
        if (error.kind() == LoopbackHttp::Error::Kind::Stopped) throw;
        if (error.kind() == LoopbackHttp::Error::Kind::TimedOut) throw SpeechServerError::timedOut(port, config.model);
        throw SpeechServerError::noAnswer(port, config.model);
    }
    if (response.status != 200) {
        throw AIEngineError::badStatus(response.status, QStringLiteral("speech server (%1) HTTP %2: %3")
                                                            .arg(config.model)
                                                            .arg(response.status)
                                                            .arg(ShownText::excerpt(response.body, 200)));
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw AIEngineError::badResponse(
            QStringLiteral("speech server (%1) answered something that is not a JSON object").arg(config.model));
    }
    return document.object();
}

bool SpeechServers::probe(quint16 port, const QString& model, std::stop_token stop) {
    static const std::vector<float> silence(8000, 0.0f);
    const QByteArray boundary = "quillory-probe";
    LoopbackHttp::Request request;
    request.method = "POST";
    request.path = SpeechServerConfig::inferencePath().toUtf8();
    request.contentType = "multipart/form-data; boundary=" + boundary;
    request.body = ScribeTranscriber::multipartBody(
        boundary, {{QStringLiteral("model"), model}, {QStringLiteral("response_format"), QStringLiteral("json")}},
        silence, 16000, QStringLiteral("probe.wav"));
    // A cold model may take a while over its first half second.
    request.timeout = std::chrono::seconds(15);
    try {
        const LoopbackHttp::Response response = LoopbackHttp::send(port, request, stop);
        if (response.status != 200) return false;
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        return document.isObject() && document.object().value(QStringLiteral("text")).isString();
    } catch (const LoopbackHttp::Error&) {
        return false;
    }
}
