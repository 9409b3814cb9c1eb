#include "CloudMeter.h"

#include "CallCost.h"
#include "CaptureJournal.h"

namespace CloudMeter {

Journal defaultJournal() {
    return [](const QString& event, const QJsonObject& fields) { CaptureJournal::append(event, fields); };
}

void call(const Call& call, const Journal& journal) {
    QJsonObject row{{QStringLiteral("stage"), rawValue(call.stage)},
                    {QStringLiteral("provider"), call.provider},
                    {QStringLiteral("model"), call.model},
                    {QStringLiteral("ms"), call.ms}};
    if (call.inputTokens) row.insert(QStringLiteral("inputTokens"), *call.inputTokens);
    if (call.outputTokens) row.insert(QStringLiteral("outputTokens"), *call.outputTokens);
    if (call.audioSeconds) row.insert(QStringLiteral("audioSeconds"), CaptureJournal::rounded(*call.audioSeconds, 2));
    if (call.usd) row.insert(QStringLiteral("usd"), CaptureJournal::rounded(*call.usd, 6));
    for (auto it = call.extra.begin(); it != call.extra.end(); ++it)
        if (!row.contains(it.key())) row.insert(it.key(), it.value());
    CallCost::record(call.usd);
    journal(QStringLiteral("cloud-call"), row);
}

void error(CloudStage stage, const QString& provider, const QString& model, int status, const QString& message,
           const Journal& journal) {
    journal(QStringLiteral("cloud-error"), QJsonObject{{QStringLiteral("stage"), rawValue(stage)},
                                                       {QStringLiteral("provider"), provider},
                                                       {QStringLiteral("model"), model},
                                                       {QStringLiteral("status"), status},
                                                       {QStringLiteral("message"), message.left(200)}});
}

Call callChannelSpeech(const QString& model, qint64 ms, double audioSeconds, const QString& audio, const QString& channel) {
    Call call;
    call.stage = CloudStage::callASR;
    call.provider = QStringLiteral("elevenlabs");
    call.model = model;
    call.ms = ms;
    call.audioSeconds = audioSeconds;
    call.usd = usdForAudio(audioSeconds, speechUsdPerHour);
    call.extra = {{QStringLiteral("audio"), audio}, {QStringLiteral("channel"), channel}};
    return call;
}

std::optional<double> usdForAudio(double seconds, double usdPerHour) {
    if (!(seconds > 0)) return std::nullopt;
    return seconds * usdPerHour / 3600.0;
}

}  // namespace CloudMeter
