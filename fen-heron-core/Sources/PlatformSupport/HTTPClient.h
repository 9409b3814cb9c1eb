#pragma once

#include "HTTPClientError.h"
#include "HTTPResponse.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;

// A minimal HTTP client. One process-wide thread owns the network access
// manager; these functions may be called from any thread and answer at once
// with a future that holds the response or an HTTPClientError. Every status is
// a response. A request waits at most 60 s (or its own `idle`) for its next
// piece of data: one sent that then hears nothing fails as stalled, one never
// sent as unreachable; one cancelled otherwise (the client's thread ending,
// as at a quit) fails as such, never as stalled. A body larger than
// `maxBodyBytes` fails the request.
// A QCoreApplication must exist while requests run.
namespace HTTPClient {
inline constexpr qint64 defaultMaxBodyBytes = 16 * 1024 * 1024;
inline constexpr int transferTimeoutMs = 60'000;
// Whether a request may follow a redirect to an address; one that may not
// fails the request with requestFailed before anything is sent there.
using RedirectCheck = std::function<bool(const QUrl& target)>;
inline constexpr int maxRedirects = 10;
// Where a finished reply redirects to (a 301, 302, 303, 307 or 308 with a
// Location, resolved against the reply's address), when it does.
std::optional<QUrl> redirectTarget(const QNetworkReply& reply);
}  // namespace HTTPClient

// Without a redirect check, redirects are followed as Qt does by default
// (never from https to http).
QFuture<HTTPResponse> httpGET(const QString& url, qint64 maxBodyBytes = HTTPClient::defaultMaxBodyBytes,
                              const HTTPClient::RedirectCheck& allowRedirect = {},
                              std::chrono::milliseconds idle = std::chrono::milliseconds(HTTPClient::transferTimeoutMs));
QFuture<HTTPResponse> httpPOST(const QString& url, const QByteArray& body, const QString& contentType,
                               qint64 maxBodyBytes = HTTPClient::defaultMaxBodyBytes);
QFuture<HTTPResponse> httpRequest(const QString& method, const QString& url, const std::optional<QByteArray>& body,
                                  const std::optional<QString>& contentType,
                                  qint64 maxBodyBytes = HTTPClient::defaultMaxBodyBytes);
