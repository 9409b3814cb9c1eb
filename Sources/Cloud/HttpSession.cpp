#include "HttpSession.h"

#include "HTTPClientError.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>
#include <optional>

namespace {

constexpr double httpSessionMaxLimitSeconds = 86'400;

// A limit in whole milliseconds; nothing when it is not finite or not above 0.
std::optional<int> httpSessionLimitMs(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return static_cast<int>(std::ceil(std::min(seconds, httpSessionMaxLimitSeconds) * 1000));
}

// A line break in a header would end it and start another of the caller's
// text's choosing; a NUL would cut it short.
bool httpSessionHeaderSafe(const QByteArray& bytes) {
    return !bytes.contains('\r') && !bytes.contains('\n') && !bytes.contains('\0');
}

}  // namespace

HTTPResponse HttpSession::send(const Request& request, std::stop_token stop) const {
    if (!request.url.isValid() || request.url.scheme().isEmpty() || request.url.host().isEmpty())
        throw HTTPClientError::invalidURL();
    for (const auto& [name, value] : request.headers) {
        // The value may be a key: only the header's name is told.
        if (!httpSessionHeaderSafe(name) || !httpSessionHeaderSafe(value))
            throw HTTPClientError::requestFailed(
                QStringLiteral("the header %1 holds a line break").arg(QString::fromLatin1(name.left(64).simplified())));
    }
    if (stop.stop_requested())
        throw HTTPClientError::requestFailed(QStringLiteral("the request was stopped"));

    QNetworkAccessManager manager;
    QNetworkRequest networkRequest(request.url);
    // Our own limits below, so that running out of time is told as such.
    networkRequest.setTransferTimeout(0);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    QNetworkReply* reply = request.body ? manager.sendCustomRequest(networkRequest, request.method, *request.body)
                                        : manager.sendCustomRequest(networkRequest, request.method);
    reply->setParent(&manager);

    QEventLoop loop;
    QByteArray received;
    enum class Ending { answered, tooLarge, timedOut, silent, trickled, stopped } ending = Ending::answered;
    auto endWith = [&](Ending why) {
        if (ending == Ending::answered) ending = why;
        reply->abort();
    };
    bool streamEnded = false;
    const auto streamed = [&] {
        return request.onData && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    };
    QTimer silence;
    silence.setSingleShot(true);
    const std::optional<int> silenceMs = httpSessionLimitMs(request.inactivitySeconds);
    if (silenceMs) {
        QObject::connect(&silence, &QTimer::timeout, &loop, [&] { endWith(Ending::silent); });
        silence.start(*silenceMs);
    }
    const auto heard = [&] {
        if (silenceMs) silence.start(*silenceMs);
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, heard);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, heard);
    QTimer bodyLimit;
    bodyLimit.setSingleShot(true);
    const std::optional<int> bodyMs = httpSessionLimitMs(request.bodySeconds);
    QObject::connect(&bodyLimit, &QTimer::timeout, &loop, [&] { endWith(Ending::trickled); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        heard();
        const QByteArray piece = reply->readAll();
        if (!streamed() && bodyMs && !bodyLimit.isActive() && !piece.isEmpty()) bodyLimit.start(*bodyMs);
        if (!streamed()) {
            received.append(piece);
            if (received.size() > request.maxBodyBytes) endWith(Ending::tooLarge);
        } else if (!streamEnded && !piece.isEmpty() && !request.onData(piece)) {
            streamEnded = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    QTimer limit;
    limit.setSingleShot(true);
    const double seconds = request.timeoutSeconds;
    if (std::isfinite(seconds) && seconds > 0) {
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] { endWith(Ending::timedOut); });
        limit.start(static_cast<int>(std::ceil(std::min(seconds, httpSessionMaxLimitSeconds) * 1000)));
    }
    // Runs on the thread that asks to stop; the abort itself happens on ours.
    std::stop_callback onStop(stop, [&loop, &endWith] {
        QMetaObject::invokeMethod(&loop, [&endWith] { endWith(Ending::stopped); }, Qt::QueuedConnection);
    });

    if (!reply->isFinished()) loop.exec();

    switch (ending) {
    case Ending::tooLarge:
        throw HTTPClientError::requestFailed(
            QStringLiteral("the response body is larger than %1 bytes").arg(request.maxBodyBytes));
    case Ending::timedOut:
        throw HTTPClientError::requestFailed(QStringLiteral("the request timed out after %1 s").arg(seconds));
    case Ending::silent:
        throw HTTPClientError::requestFailed(
            QStringLiteral("the request timed out: nothing came for %1 s").arg(request.inactivitySeconds));
    case Ending::trickled:
        throw HTTPClientError::requestFailed(
            QStringLiteral("the request timed out: the reply did not finish within %1 s of its first byte")
                .arg(request.bodySeconds));
    case Ending::stopped:
        throw HTTPClientError::requestFailed(QStringLiteral("the request was stopped"));
    case Ending::answered:
        break;
    }
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (!streamed()) {
        received.append(rest);
    } else if (!streamEnded && !rest.isEmpty()) {
        request.onData(rest);
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Content and server errors arrive with a status and are answers.
    if (error != QNetworkReply::NoError && !status.isValid())
        throw HTTPClientError::requestFailed(reply->errorString());
    // A streamed body that broke off is a failure, not an answer.
    if (streamed() && !streamEnded && error != QNetworkReply::NoError)
        throw HTTPClientError::requestFailed(reply->errorString());
    if (!status.isValid()) throw HTTPClientError::requestFailed(QStringLiteral("non-HTTP response"));

    HTTPResponse response;
    response.status = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        response.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
    response.body = std::move(received);
    return response;
}

const HttpSession& HttpSession::shared() {
    static const HttpSession session;
    return session;
}
