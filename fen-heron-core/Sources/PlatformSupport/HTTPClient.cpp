#include "HTTPClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

struct HttpJob {
    QString method;
    QUrl url;
    std::optional<QByteArray> body;
    std::optional<QString> contentType;
    qint64 maxBodyBytes = 0;
    HTTPClient::RedirectCheck allowRedirect;
    std::chrono::milliseconds idle{HTTPClient::transferTimeoutMs};
    int redirects = 0;
    QPromise<HTTPResponse> promise;

    // A request dropped unanswered (the network thread ended first, as at
    // a quit) fails rather than leaving its future cancelled without a result.
    ~HttpJob() {
        if (promise.future().isFinished())
            return;
        promise.setException(std::make_exception_ptr(
            HTTPClientError::requestFailed(QStringLiteral("the HTTP client stopped before the request was answered"))));
        promise.finish();
    }
};

// The thread that owns the network access manager. The manager and a context
// object for posted work live on the thread's stack, so they go when it ends.
class HttpNetworkThread : public QThread {
public:
    HttpNetworkThread() {
        setObjectName(QStringLiteral("fhc-http"));
        start();
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_context != nullptr; });
    }
    ~HttpNetworkThread() override {
        quit();
        wait();
    }

    void post(std::shared_ptr<HttpJob> job) {
        QMetaObject::invokeMethod(m_context, [this, job] { begin(job); }, Qt::QueuedConnection);
    }

protected:
    void run() override {
        QNetworkAccessManager manager;
        QObject context;
        {
            std::lock_guard lock(m_mutex);
            m_manager = &manager;
            m_context = &context;
        }
        m_ready.notify_all();
        exec();
    }

private:
    void begin(const std::shared_ptr<HttpJob>& job) {
        QNetworkRequest request(job->url);
        // Checked redirects are followed here, one request per hop: Qt's own
        // following, held for a verdict, can lose the next answer's first bytes.
        if (job->allowRedirect)
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (job->contentType)
            request.setRawHeader("Content-Type", job->contentType->toUtf8());
        const QByteArray verb = job->method.toUtf8();
        QNetworkReply* reply = job->body ? m_manager->sendCustomRequest(request, verb, *job->body)
                                         : m_manager->sendCustomRequest(request, verb);
        auto received = std::make_shared<QByteArray>();
        auto tooLarge = std::make_shared<bool>(false);
        // Whether the server took the request: a time-out after it is a
        // stall, one before it a server that could not be reached.
        auto sent = std::make_shared<bool>(false);
        // The wait for the next piece is timed here, so that its end is told
        // from a reply cancelled otherwise (Qt's own limit ends a reply as an
        // abort does).
        auto idle = new QTimer(reply);
        idle->setSingleShot(true);
        idle->setInterval(int(job->idle.count()));
        auto timedOut = std::make_shared<bool>(false);
        QObject::connect(idle, &QTimer::timeout, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        const auto heard = [idle] { idle->start(); };
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [sent, heard] {
            *sent = true;
            heard();
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [sent, heard] {
            *sent = true;
            heard();
        });
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, heard);
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, heard);
        idle->start();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, job, received, tooLarge, heard] {
            heard();
            if (*tooLarge)
                return;
            received->append(reply->readAll());
            if (received->size() > job->maxBodyBytes) {
                *tooLarge = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, job, received, tooLarge, sent, timedOut, idle] {
            idle->stop();
            reply->deleteLater();
            if (job->allowRedirect) {
                if (const std::optional<QUrl> target = HTTPClient::redirectTarget(*reply)) {
                    if (!job->allowRedirect(*target)) {
                        job->promise.setException(std::make_exception_ptr(HTTPClientError::requestFailed(
                            QStringLiteral("refused to follow a redirect to ") + target->toString())));
                        job->promise.finish();
                        return;
                    }
                    if (++job->redirects > HTTPClient::maxRedirects) {
                        job->promise.setException(std::make_exception_ptr(
                            HTTPClientError::requestFailed(QStringLiteral("too many redirects"))));
                        job->promise.finish();
                        return;
                    }
                    job->url = *target;
                    begin(job);
                    return;
                }
            }
            finish(*job, *reply, *received, *tooLarge, *sent, *timedOut);
        });
    }

    static void finish(HttpJob& job, QNetworkReply& reply, QByteArray& received, bool tooLarge, bool sent, bool timedOut) {
        // An aborted reply is closed: nothing is left to read.
        if (!tooLarge && reply.isOpen()) {
            received.append(reply.readAll());
            tooLarge = received.size() > job.maxBodyBytes;
        }
        const QNetworkReply::NetworkError error = reply.error();
        // Content and server errors are HTTP statuses, answered as responses.
        const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
                                 (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (tooLarge) {
            job.promise.setException(std::make_exception_ptr(HTTPClientError::requestFailed(
                QStringLiteral("the response body is larger than %1 bytes").arg(job.maxBodyBytes))));
        } else if (error == QNetworkReply::OperationCanceledError && timedOut) {
            job.promise.setException(std::make_exception_ptr(
                sent ? HTTPClientError::stalled(job.idle)
                     : HTTPClientError::requestFailed(
                           QStringLiteral("no connection within %1 s").arg(double(job.idle.count()) / 1000.0))));
        } else if (error == QNetworkReply::OperationCanceledError) {
            job.promise.setException(
                std::make_exception_ptr(HTTPClientError::requestFailed(QStringLiteral("the request was cancelled"))));
        } else if (error != QNetworkReply::NoError && !statusError) {
            job.promise.setException(std::make_exception_ptr(HTTPClientError::requestFailed(reply.errorString())));
        } else if (!status.isValid()) {
            job.promise.setException(
                std::make_exception_ptr(HTTPClientError::requestFailed(QStringLiteral("non-HTTP response"))));
        } else {
            HTTPResponse response;
            response.status = status.toInt();
            for (const auto& [name, value] : reply.rawHeaderPairs())
                response.headers.append({QString::fromLatin1(name), QString::fromLatin1(value)});
            response.body = std::move(received);
            job.promise.addResult(std::move(response));
        }
        job.promise.finish();
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    QNetworkAccessManager* m_manager = nullptr;
    QObject* m_context = nullptr;
};

HttpNetworkThread& httpNetworkThread() {
    static HttpNetworkThread thread;
    return thread;
}

// A URL the request could go to: parsed strictly, no white space, a scheme and a host.
std::optional<QUrl> parseHttpUrl(const QString& text) {
    for (const QChar c : text) {
        if (c.isSpace())
            return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QFuture<HTTPResponse> performHTTPRequest(const QString& method, const QString& url,
                                         const std::optional<QByteArray>& body,
                                         const std::optional<QString>& contentType, qint64 maxBodyBytes,
                                         const HTTPClient::RedirectCheck& allowRedirect = {},
                                         std::chrono::milliseconds idle = std::chrono::milliseconds(HTTPClient::transferTimeoutMs)) {
    auto job = std::make_shared<HttpJob>();
    QFuture<HTTPResponse> future = job->promise.future();
    job->promise.start();
    const std::optional<QUrl> parsed = parseHttpUrl(url);
    if (!parsed) {
        job->promise.setException(std::make_exception_ptr(HTTPClientError::invalidURL()));
        job->promise.finish();
        return future;
    }
    job->method = method;
    job->url = *parsed;
    job->body = body;
    job->contentType = contentType;
    job->maxBodyBytes = maxBodyBytes;
    job->allowRedirect = allowRedirect;
    job->idle = idle;
    httpNetworkThread().post(std::move(job));
    return future;
}

}  // namespace

std::optional<QUrl> HTTPClient::redirectTarget(const QNetworkReply& reply) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    const QUrl location = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!location.isValid() || location.isEmpty())
        return std::nullopt;
    return reply.url().resolved(location);
}

QFuture<HTTPResponse> httpGET(const QString& url, qint64 maxBodyBytes, const HTTPClient::RedirectCheck& allowRedirect,
                              std::chrono::milliseconds idle) {
    return performHTTPRequest(QStringLiteral("GET"), url, std::nullopt, std::nullopt, maxBodyBytes, allowRedirect, idle);
}

QFuture<HTTPResponse> httpPOST(const QString& url, const QByteArray& body, const QString& contentType,
                               qint64 maxBodyBytes) {
    return performHTTPRequest(QStringLiteral("POST"), url, body, contentType, maxBodyBytes);
}

QFuture<HTTPResponse> httpRequest(const QString& method, const QString& url, const std::optional<QByteArray>& body,
                                  const std::optional<QString>& contentType, qint64 maxBodyBytes) {
    return performHTTPRequest(method, url, body, contentType, maxBodyBytes);
}
