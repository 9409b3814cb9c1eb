#include "ParakeetRecognizer.h"

#include "AIEngineError.h"
#include "SpeechServers.h"
#include "WhisperRecognizer.h"

#include <QJsonArray>

ParakeetRecognizer::ParakeetRecognizer(Version version, SpeechServerConfig config,
                                       std::shared_ptr<ServerSupervisor> server)
    : m_version(version), m_config(std::move(config)), m_server(std::move(server)) {}

QString ParakeetRecognizer::modelName(Version version) {
    return version == Version::v3 ? QStringLiteral("parakeet-tdt-0.6b-v3") : QStringLiteral("parakeet-tdt-0.6b-v2");
}

SpeechServerConfig ParakeetRecognizer::config(Version version, const Settings& settings) {
    // No Parakeet server is packaged for Linux: its program is always set by the owner.
    return SpeechServerConfig::fromSettings(modelName(version), modelName(version), settings, QString());
}

bool ParakeetRecognizer::isCached(Version version, const Settings& settings) { return config(version, settings).isCached(); }

std::shared_ptr<ParakeetRecognizer> ParakeetRecognizer::load(Version version, std::stop_token stop,
                                                             const Settings& settings) {
    SpeechServerConfig serverConfig = config(version, settings);
    std::shared_ptr<ServerSupervisor> server = SpeechServers::shared().ready(serverConfig, stop);
    return std::shared_ptr<ParakeetRecognizer>(new ParakeetRecognizer(version, std::move(serverConfig), std::move(server)));
}

ParakeetRecognizer::Result ParakeetRecognizer::transcribe(std::span<const float> samples, std::stop_token stop) const {
    return transcribe(samples.size(), VoiceFeatures::reader(samples), stop);
}

ParakeetRecognizer::Result ParakeetRecognizer::transcribe(size_t total, const VoiceFeatures::SampleReader& read,
                                                          std::stop_token stop) const {
    WhisperRecognizer::DecodingOptions options;
    options.temperature.reset();
    options.temperatureIncrementOnFallback.reset();
    const auto limit = std::chrono::seconds(600) + std::chrono::milliseconds(total * 3000 / 16000);
    const QJsonObject reply = SpeechServers::transcribe(*m_server, m_config, total, read,
                                                        WhisperRecognizer::fields(m_config.model, options), limit, stop);
    if (!reply.value(QStringLiteral("text")).isString())
        throw AIEngineError::badResponse(QStringLiteral("speech server (%1) answered without a text").arg(m_config.model));
    return parse(reply);
}

ParakeetRecognizer::Result ParakeetRecognizer::parse(const QJsonObject& reply) {
    Result result;
    result.text = reply.value(QStringLiteral("text")).toString().trimmed();
    // The words at the top level, else those of the segments in order.
    QJsonArray words = reply.value(QStringLiteral("words")).toArray();
    if (words.isEmpty()) {
        for (const QJsonValue& segment : reply.value(QStringLiteral("segments")).toArray()) {
            for (const QJsonValue& word : segment.toObject().value(QStringLiteral("words")).toArray()) words.append(word);
        }
    }
    for (const QJsonValue& item : words) {
        const QJsonObject word = item.toObject();
        const QString text = word.value(QStringLiteral("word")).toString().trimmed();
        if (text.isEmpty()) continue;
        result.tokenTimings.push_back({QString(QChar(0x2581)) + text, word.value(QStringLiteral("start")).toDouble(),
                                       word.value(QStringLiteral("end")).toDouble()});
    }
    return result;
}
