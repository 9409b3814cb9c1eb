#include "HttpExchange.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>

namespace HttpExchange {

QByteArray Reply::header(const QByteArray& name) const {
    for (const Header& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return {};
}

Reply perform(const Request& request) {
    const QUrl url(request.url, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw TransportError(QStringLiteral("not an HTTP address: ") + request.url);

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest networkRequest(url);
    const double timeoutMs = std::isfinite(request.timeoutSeconds) ? request.timeoutSeconds * 1000.0 : 0.0;
    networkRequest.setTransferTimeout(timeoutMs >= 1 ? static_cast<int>(std::min(timeoutMs, 2e9)) : 1);
    for (const Header& header : request.headers) networkRequest.setRawHeader(header.first, header.second);

    QNetworkReply* reply = request.body ? manager.sendCustomRequest(networkRequest, request.method, *request.body)
                                        : manager.sendCustomRequest(networkRequest, request.method);
    QEventLoop loop;
    Reply result;
    bool stoppedByReader = false;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const QByteArray piece = reply->readAll();
        if (!request.onData) {
            result.body.append(piece);
        } else if (!stoppedByReader && !piece.isEmpty() && !request.onData(piece)) {
            stoppedByReader = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

    const QByteArray rest = reply->readAll();
    if (!request.onData) {
        result.body.append(rest);
    } else if (!stoppedByReader && !rest.isEmpty()) {
        request.onData(rest);
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    for (const auto& [name, value] : reply->rawHeaderPairs()) result.headers.append({name, value});
    delete reply;
    if (stoppedByReader && status.isValid()) {
        result.status = status.toInt();
        return result;
    }
    // Content and server errors are statuses, answered as replies.
    const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
                             error == QNetworkReply::ProtocolInvalidOperationError ||
                             (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    if ((error != QNetworkReply::NoError && !statusError) || !status.isValid())
        throw TransportError(status.isValid() || error != QNetworkReply::NoError ? errorText
                                                                                 : QStringLiteral("non-HTTP response"));
    result.status = status.toInt();
    return result;
}

}  // namespace HttpExchange
