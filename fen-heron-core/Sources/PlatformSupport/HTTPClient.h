#pragma once

#include "HTTPClientError.h"
#include "HTTPResponse.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

// A minimal HTTP client. One process-wide thread owns the network access
// manager; these functions may be called from any thread and answer at once
// with a future that holds the response or an HTTPClientError. Every status is
// a response. A request waits at most 60 s for its next piece of data, and a
// body larger than `maxBodyBytes` fails the request. A QCoreApplication must
// exist while requests run.
namespace HTTPClient {
inline constexpr qint64 defaultMaxBodyBytes = 16 * 1024 * 1024;
inline constexpr int transferTimeoutMs = 60'000;
}  // namespace HTTPClient

QFuture<HTTPResponse> httpGET(const QString& url, qint64 maxBodyBytes = HTTPClient::defaultMaxBodyBytes);
QFuture<HTTPResponse> httpPOST(const QString& url, const QByteArray& body, const QString& contentType,
                               qint64 maxBodyBytes = HTTPClient::defaultMaxBodyBytes);
QFuture<HTTPResponse> httpRequest(const QString& method, const QString& url, const std::optional<QByteArray>& body,
                                  const std::optional<QString>& contentType,
                                  qint64 maxBodyBytes = HTTPClient::defaultMaxBodyBytes);
