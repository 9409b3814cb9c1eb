#include "IngestTransport.h"

#include "HTTPClient.h"
#include "JSONEncoder.h"
#include "TelemetryDebug.h"
#include "UsageConfig.h"
#include "UserDefaultsStorage.h"

#include <QHostAddress>
#include <QUrl>

#include <cstdio>

namespace {

void printUsageLines(const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The body as the debug output shows it: the API key only by its length.
QString debugBodyText(IngestBody body) {
    if (body.key)
        body.key = QStringLiteral("(%1 characters)").arg(body.key->size());
    return QString::fromUtf8(JSONEncoder::encodeBytes(body));
}

}  // namespace

namespace Usage {

QString buildBody(const IngestBody& body) { return JSONEncoder().encodeToString(body); }

SendOperation makeSend(const QString& endpoint) {
    return [endpoint](const IngestBody& body, const SendOptions&) {
        QByteArray bytes;
        try {
            bytes = JSONEncoder::encodeBytes(body);
        } catch (...) {
            return;
        }
        const bool debug = telemetryDebugEnabled();
        if (debug)
            printUsageLines(QStringLiteral("[usage] POST ") + endpoint + QStringLiteral("\n[usage] body: ") +
                            debugBodyText(body));
        QFuture<HTTPResponse> post = httpPOST(endpoint, bytes, QStringLiteral("application/json"));
        if (!debug)
            return;
        QFuture<void> reported = post.then([](QFuture<HTTPResponse> answer) {
            try {
                const HTTPResponse response = answer.result();
                printUsageLines(QStringLiteral("[usage] response: %1 %2").arg(response.status).arg(response.text()));
            } catch (const std::exception& e) {
                printUsageLines(QStringLiteral("[usage] send failed: ") + QString::fromUtf8(e.what()));
            }
        });
        TelemetryDebug::shared().trackSend(reported);
    };
}

bool acceptableIngestEndpoint(const QString& endpoint) {
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

std::optional<QString> ingestEndpoint() {
    std::optional<QString> endpoint = hostProvidedIngestEndpoint();
    if (!endpoint)
        endpoint = nonEmptyValue(UserDefaultsStorage().get(ingestEndpointSetting));
    if (!endpoint)
        return std::nullopt;
    if (!acceptableIngestEndpoint(*endpoint)) {
        qWarning("[usage] ingest endpoint refused, it must be https (or http to this machine): %s",
                 qPrintable(*endpoint));
        return std::nullopt;
    }
    return endpoint;
}

}  // namespace Usage
