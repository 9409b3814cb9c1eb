#pragma once

#include "IngestBody.h"
#include "SendOptions.h"

#include <functional>
#include <optional>

// Posting reports. A send encodes the body as compact JSON with sorted keys,
// posts it in the background and returns at once; it never retries and never
// tells the client how it went. With FHL_HTTP_DEBUG set it prints the request
// and the answer (the API key by its length only) and tracks the send.
namespace Usage {

using SendOperation = std::function<void(const IngestBody&, const SendOptions&)>;

inline const QString ingestEndpointSetting = QStringLiteral("ai.fenheron.usage.ingestEndpoint");

QString buildBody(const IngestBody& body);
SendOperation makeSend(const QString& endpoint);

// Where reports go: FHL_INGEST_ENDPOINT, else the setting; none when neither
// names one, or when it is neither https nor http to a loopback address
// (refused with a log line).
std::optional<QString> ingestEndpoint();
bool acceptableIngestEndpoint(const QString& endpoint);

}  // namespace Usage
