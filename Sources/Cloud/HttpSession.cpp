#include "HttpSession.h"

#include "HTTPClientError.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>

namespace {

constexpr int httpSessionInactivityMs = 120'000;
constexpr double httpSessionMaxLimitSeconds = 86'400;

}  // namespace

HTTPResponse HttpSession::send(const Request& request, std::stop_token stop) const {
    if (!request.url.isValid() || request.url.scheme().isEmpty() || request.url.host().isEmpty())
        throw HTTPClientError::invalidURL();
    if (stop.stop_requested())
        throw HTTPClientError::requestFailed(QStringLiteral("the request was stopped"));

    QNetworkAccessManager manager;
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(httpSessionInactivityMs);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    QNetworkReply* reply = request.body ? manager.sendCustomRequest(networkRequest, request.method, *request.body)
                                        : manager.sendCustomRequest(networkRequest, request.method);
    reply->setParent(&manager);

    QEventLoop loop;
    QByteArray received;
    enum class Ending { answered, tooLarge, timedOut, stopped } ending = Ending::answered;
    auto endWith = [&](Ending why) {
        if (ending == Ending::answered) ending = why;
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        received.append(reply->readAll());
        if (received.size() > request.maxBodyBytes) endWith(Ending::tooLarge);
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
    case Ending::stopped:
        throw HTTPClientError::requestFailed(QStringLiteral("the request was stopped"));
    case Ending::answered:
        break;
    }
    received.append(reply->readAll());
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Content and server errors arrive with a status and are answers.
    if (error != QNetworkReply::NoError && !status.isValid())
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
