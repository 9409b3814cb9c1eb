#include "FoundationTransport.h"

#include "BlockingBridge.h"
#include "HTTPClient.h"
#include "IngestTransport.h"
#include "JSONDecodingError.h"
#include "ModelStoreError.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QThread>
#include <QUrl>

#include <exception>

namespace {

// Every address a request goes to, the first and each redirect's, is https
// or plain http on this computer: a checksum or a model must not come from
// a host anyone on the way could stand in for.
bool hubAddressAllowed(const QUrl& url) { return Usage::acceptableIngestEndpoint(url.toString(QUrl::FullyEncoded)); }

const QString notAllowedWhy = QStringLiteral(": it is neither https nor on this computer");

QString hubRefusal(const QUrl& url) { return QStringLiteral("refused to follow a redirect to ") + url.toString() + notAllowedWhy; }

QUrl hubUrl(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        throw ModelStoreError::io(QStringLiteral("bad url: ") + url);
    if (!hubAddressAllowed(parsed))
        throw ModelStoreError::io(QStringLiteral("refused to fetch ") + url + notAllowedWhy);
    return parsed;
}

QJsonDocument hubJson(const QString& what, const QString& url) {
    hubUrl(url);
    HTTPResponse response;
    try {
        response = blockingValue([&] { return httpGET(url, HTTPClient::defaultMaxBodyBytes, hubAddressAllowed); });
    } catch (const HTTPClientError& error) {
        // A refused hop is ours to name; other failures of the request pass through.
        if (error.detail().startsWith(QStringLiteral("refused to follow a redirect to ")))
            throw ModelStoreError::io(what + QLatin1Char(' ') + url + QStringLiteral(": ") + error.detail() + notAllowedWhy);
        throw;
    }
    if (response.status < 200 || response.status > 299)
        throw ModelStoreError::io(what + QLatin1Char(' ') + url + QStringLiteral(": HTTP ") +
                                  QString::number(response.status));
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw JSONDecodingError(what + QStringLiteral(" answer is not JSON: ") + error.errorString());
    return document;
}

QJsonValue hubRequired(const QJsonObject& object, const QString& key, QJsonValue::Type type, const char* typeName) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw JSONDecodingError::keyNotFound(key);
    if (value.type() != type)
        throw JSONDecodingError::typeMismatch(key, QString::fromLatin1(typeName));
    return value;
}

}  // namespace

QList<RemoteEntry> FoundationTransport::tree(const QString& url) {
    const QJsonDocument document = hubJson(QStringLiteral("tree"), url);
    if (!document.isArray())
        throw JSONDecodingError::typeMismatch(QStringLiteral("tree"), QStringLiteral("array"));
    QList<RemoteEntry> entries;
    for (const QJsonValue& item : document.array()) {
        if (!item.isObject())
            throw JSONDecodingError::typeMismatch(QStringLiteral("tree item"), QStringLiteral("object"));
        const QJsonObject object = item.toObject();
        const QString type = hubRequired(object, QStringLiteral("type"), QJsonValue::String, "string").toString();
        const QString path = hubRequired(object, QStringLiteral("path"), QJsonValue::String, "string").toString();
        const double size = hubRequired(object, QStringLiteral("size"), QJsonValue::Double, "integer").toDouble();
        if (size != double(int64_t(size)))
            throw JSONDecodingError::typeMismatch(QStringLiteral("size"), QStringLiteral("integer"));
        std::optional<QString> sha256;
        if (object.contains(QStringLiteral("lfs"))) {
            const QJsonObject lfs =
                hubRequired(object, QStringLiteral("lfs"), QJsonValue::Object, "object").toObject();
            sha256 = hubRequired(lfs, QStringLiteral("oid"), QJsonValue::String, "string").toString();
        }
        if (type == QStringLiteral("file"))
            entries.append(RemoteEntry{path, int64_t(size), sha256});
    }
    return entries;
}

QStringList FoundationTransport::tags(const QString& url) {
    const QJsonDocument document = hubJson(QStringLiteral("refs"), url);
    if (!document.isObject())
        throw JSONDecodingError::typeMismatch(QStringLiteral("refs"), QStringLiteral("object"));
    const QJsonObject refs = document.object();
    QStringList names;
    if (!refs.contains(QStringLiteral("tags")))
        return names;
    for (const QJsonValue& tag : hubRequired(refs, QStringLiteral("tags"), QJsonValue::Array, "array").toArray()) {
        if (!tag.isObject())
            throw JSONDecodingError::typeMismatch(QStringLiteral("tags"), QStringLiteral("object"));
        names.append(hubRequired(tag.toObject(), QStringLiteral("name"), QJsonValue::String, "string").toString());
    }
    return names;
}

void FoundationTransport::download(const QString& url, const QString& destination, const ByteCallback& onBytes) {
    const QUrl address = hubUrl(url);
    std::exception_ptr failure;
    const int idleMs = int(m_idleLimit.count());

    // Everything network-side lives and dies on this thread; the caller only waits.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            QSaveFile file(destination);
            if (!file.open(QIODevice::WriteOnly))
                throw ModelStoreError::io(QStringLiteral("cannot write ") + destination + QStringLiteral(": ") +
                                          file.errorString());
            QNetworkAccessManager manager;
            QEventLoop loop;
            bool writeFailed = false;
            int64_t lastReported = 0;
            bool reported = false;
            qint64 received = 0;
            // One request per hop, each redirect checked before it is followed;
            // a redirect's own body is never part of the file.
            QUrl current = address;
            QNetworkReply* reply = nullptr;
            for (int hop = 0;; ++hop) {
                QNetworkRequest request(current);
                request.setTransferTimeout(idleMs);
                request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
                reply = manager.get(request);
                QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&, reply] {
                    const QByteArray chunk = reply->readAll();
                    if (HTTPClient::redirectTarget(*reply))
                        return;
                    received += chunk.size();
                    if (!writeFailed && file.write(chunk) != chunk.size()) {
                        writeFailed = true;
                        reply->abort();
                    }
                });
                QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&, reply](qint64 received, qint64 total) {
                    if (!onBytes || (reported && received == lastReported) || HTTPClient::redirectTarget(*reply))
                        return;
                    if (received - lastReported < progressStep && received != total)
                        return;
                    lastReported = received;
                    reported = true;
                    onBytes(received);
                });
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                loop.exec();
                const std::optional<QUrl> target = HTTPClient::redirectTarget(*reply);
                if (!target)
                    break;
                delete reply;
                reply = nullptr;
                if (!hubAddressAllowed(*target)) {
                    file.cancelWriting();
                    throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": ") + hubRefusal(*target));
                }
                if (hop >= HTTPClient::maxRedirects) {
                    file.cancelWriting();
                    throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": too many redirects"));
                }
                current = *target;
            }

            if (reply->isOpen()) {
                const QByteArray rest = reply->readAll();
                received += rest.size();
                if (!writeFailed && file.write(rest) != rest.size()) writeFailed = true;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            QNetworkReply::NetworkError error = reply->error();
            QString errorText = reply->errorString();
            // A connection closed before the stated length can still finish
            // without an error; an unencoded body must be as long as it said.
            bool lengthKnown = false;
            const qint64 length =
                reply->rawHeader("Content-Length").split(',').last().trimmed().toLongLong(&lengthKnown);
            bool unencoded = true;
            for (const QByteArray& coding : reply->rawHeader("Content-Encoding").split(','))
                unencoded = unencoded && (coding.trimmed().isEmpty() || coding.trimmed().toLower() == "identity");
            if (error == QNetworkReply::NoError && lengthKnown && unencoded && received < length) {
                error = QNetworkReply::RemoteHostClosedError;
                errorText = QStringLiteral("the answer ended after %1 of %2 bytes").arg(received).arg(length);
            }
            delete reply;
            if (writeFailed)
                throw ModelStoreError::io(QStringLiteral("cannot write ") + destination + QStringLiteral(": ") +
                                          file.errorString());
            // An HTTP error status still delivered its whole body; a broken
            // transfer (reset, cut, idle, TLS) leaves the destination alone.
            const bool httpAnswer = status.isValid() && (error == QNetworkReply::NoError ||
                                                         (error >= QNetworkReply::ContentAccessDenied &&
                                                          error <= QNetworkReply::UnknownServerError));
            if (!httpAnswer) {
                file.cancelWriting();
                throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": ") + errorText);
            }
            if (!file.commit())
                throw ModelStoreError::io(QStringLiteral("cannot write ") + destination + QStringLiteral(": ") +
                                          file.errorString());
            const int code = status.toInt();
            if (code < 200 || code > 299)
                throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": HTTP ") +
                                          QString::number(code));
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    thread->start();
    thread->wait();
    if (failure)
        std::rethrow_exception(failure);
}
