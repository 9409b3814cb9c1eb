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
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>

#include <unistd.h>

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

QJsonDocument hubJson(const QString& what, const QString& url, std::chrono::milliseconds idle) {
    hubUrl(url);
    HTTPResponse response;
    try {
        response = blockingValue([&] { return httpGET(url, HTTPClient::defaultMaxBodyBytes, hubAddressAllowed, idle); });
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

std::chrono::milliseconds FoundationTransport::listingIdle() const {
    if (m_limits.minimumRate > 0 && m_limits.rateWindow.count() > 0)
        return std::min(m_limits.idle, m_limits.rateWindow);
    return m_limits.idle;
}

QList<RemoteEntry> FoundationTransport::tree(const QString& url) {
    const QJsonDocument document = hubJson(QStringLiteral("tree"), url, listingIdle());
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
    const QJsonDocument document = hubJson(QStringLiteral("refs"), url, listingIdle());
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

namespace {

// The save file beside the destination, written with the system's own calls
// so that a failed write tells its errno: a full disk is named as such.
class DownloadFile {
public:
    explicit DownloadFile(const QString& destination) : m_file(destination) {}

    void open() {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            throw ModelStoreError::io(QStringLiteral("cannot write ") + m_file.fileName() + QStringLiteral(": ") +
                                      m_file.errorString());
    }
    // False, with the cause kept, once a write failed; later writes do nothing.
    bool write(const QByteArray& bytes) {
        const char* at = bytes.constData();
        qint64 left = bytes.size();
        while (m_errno == 0 && left > 0) {
            const ssize_t written = ::write(m_file.handle(), at, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                m_errno = written < 0 ? errno : ENOSPC;
                break;
            }
            at += written;
            left -= written;
        }
        return m_errno == 0;
    }
    bool failed() const { return m_errno != 0; }
    ModelStoreError failure() const {
        if (m_errno == ENOSPC || m_errno == EDQUOT || m_errno == EFBIG)
            return ModelStoreError::diskFull(m_file.fileName());
        return ModelStoreError::io(QStringLiteral("cannot write ") + m_file.fileName() + QStringLiteral(": ") +
                                   QString::fromLocal8Bit(std::strerror(m_errno)));
    }
    void commit() {
        // Space some file systems only claim at the sync.
        if (::fsync(m_file.handle()) != 0 && errno != EINVAL && errno != EROFS)
            m_errno = errno;
        if (m_errno != 0) {
            m_file.cancelWriting();
            throw failure();
        }
        if (!m_file.commit())
            throw ModelStoreError::io(QStringLiteral("cannot write ") + m_file.fileName() + QStringLiteral(": ") +
                                      m_file.errorString());
    }
    void cancel() { m_file.cancelWriting(); }

private:
    QSaveFile m_file;
    int m_errno = 0;
};

// Bytes as the owner reads them: "32 kB", "1.5 MB".
QString transferRate(int64_t bytesPerSecond) {
    if (bytesPerSecond >= 1'000'000)
        return QString::number(double(bytesPerSecond) / 1e6, 'g', 3) + QStringLiteral(" MB");
    if (bytesPerSecond >= 1000)
        return QString::number(double(bytesPerSecond) / 1e3, 'g', 3) + QStringLiteral(" kB");
    return QString::number(bytesPerSecond) + QStringLiteral(" bytes");
}

QString windowText(std::chrono::milliseconds window) {
    if (window.count() % 1000 == 0)
        return QString::number(window.count() / 1000) + QStringLiteral(" s");
    return QString::number(double(window.count()) / 1000.0, 'g', 3) + QStringLiteral(" s");
}

// The body's length as the answer states it, when the body is sent as it is:
// an encoded body's length says nothing of the file's.
std::optional<qint64> statedPlainLength(const QNetworkReply& reply) {
    for (const QByteArray& coding : reply.rawHeader("Content-Encoding").split(','))
        if (!coding.trimmed().isEmpty() && coding.trimmed().toLower() != "identity")
            return std::nullopt;
    bool known = false;
    const qint64 length = reply.rawHeader("Content-Length").split(',').last().trimmed().toLongLong(&known);
    if (!known)
        return std::nullopt;
    return length;
}

}  // namespace

QString FoundationTransport::rateShortfall(const Limits& limits) {
    return QStringLiteral("less than %1 a second came over %2").arg(transferRate(limits.minimumRate), windowText(limits.rateWindow));
}

void FoundationTransport::download(const QString& url, const QString& destination, std::optional<int64_t> size,
                                   const ByteCallback& onBytes, std::stop_token stop) {
    const QUrl address = hubUrl(url);
    if (stop.stop_requested())
        throw ModelStoreError::stopped(QStringLiteral("GET ") + url);
    std::exception_ptr failure;
    const Limits limits = m_limits;

    // Everything network-side lives and dies on this thread; the caller only waits.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            DownloadFile file(destination);
            file.open();
            QNetworkAccessManager manager;
            QEventLoop loop;
            // Why the transfer was ended from here, when it was.
            std::optional<ModelStoreError> ended;
            QNetworkReply* current = nullptr;
            const auto end = [&](ModelStoreError why) {
                if (!ended)
                    ended = std::move(why);
                if (current && current->isRunning())
                    current->abort();
                loop.quit();
            };
            QObject context;
            const std::stop_callback onStop(stop, [&] {
                QMetaObject::invokeMethod(&context, [&] { end(ModelStoreError::stopped(QStringLiteral("GET ") + url)); },
                                          Qt::QueuedConnection);
            });

            int64_t lastReported = 0;
            bool reported = false;
            qint64 received = 0;
            // The answer's body may be an HTTP error's: only the listing's
            // file is held to its size; an error's body to what a listing may be.
            bool success = false;
            const auto overflow = [&](qint64 bytes) {
                if (success)
                    return size && bytes > *size;
                return bytes > HTTPClient::defaultMaxBodyBytes;
            };

            // The least rate: what came over the last window, sampled a few
            // times a window.
            struct Sample {
                std::chrono::steady_clock::time_point at;
                qint64 received;
            };
            std::deque<Sample> samples;
            QTimer rateCheck;
            if (limits.minimumRate > 0 && limits.rateWindow.count() > 0) {
                rateCheck.setInterval(int(std::max<qint64>(10, limits.rateWindow.count() / 8)));
                QObject::connect(&rateCheck, &QTimer::timeout, &context, [&] {
                    const auto now = std::chrono::steady_clock::now();
                    samples.push_back({now, received});
                    // The newest sample at least a window old is where the window starts.
                    while (samples.size() > 1 && now - samples[1].at >= limits.rateWindow)
                        samples.pop_front();
                    if (now - samples.front().at < limits.rateWindow)
                        return;
                    const double seconds = std::chrono::duration<double>(now - samples.front().at).count();
                    if (double(received - samples.front().received) < double(limits.minimumRate) * seconds)
                        end(ModelStoreError::tooSlow(url, rateShortfall(limits)));
                });
                samples.push_back({std::chrono::steady_clock::now(), 0});
                rateCheck.start();
            }

            // One request per hop, each redirect checked before it is followed;
            // a redirect's own body is never part of the file.
            QUrl hop = address;
            for (int hops = 0;; ++hops) {
                QNetworkRequest request(hop);
                request.setTransferTimeout(int(limits.idle.count()));
                request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
                current = manager.get(request);
                // Qt stops reading from the socket while this much waits: the
                // memory a download takes does not grow with what the hub sends.
                current->setReadBufferSize(readBufferBytes);
                QNetworkReply* reply = current;
                QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&, reply] {
                    if (HTTPClient::redirectTarget(*reply))
                        return;
                    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    success = status >= 200 && status <= 299;
                    if (!success || !size)
                        return;
                    // An unencoded body must be as long as the listing gives.
                    const std::optional<qint64> length = statedPlainLength(*reply);
                    if (length && *length != *size)
                        end(ModelStoreError::wrongLength(
                            url, QStringLiteral("the answer states %1 bytes where the file list gives %2").arg(*length).arg(*size)));
                });
                QObject::connect(reply, &QNetworkReply::readyRead, &context, [&, reply] {
                    if (HTTPClient::redirectTarget(*reply)) {
                        reply->readAll();
                        return;
                    }
                    while (!ended && reply->bytesAvailable() > 0) {
                        const QByteArray chunk = reply->read(std::min<qint64>(reply->bytesAvailable(), 1 << 20));
                        if (chunk.isEmpty())
                            break;
                        received += chunk.size();
                        if (overflow(received)) {
                            end(success ? ModelStoreError::wrongLength(
                                              url, QStringLiteral("more than the %1 bytes the file list gives came").arg(*size))
                                        : ModelStoreError::io(QStringLiteral("GET ") + url +
                                                              QStringLiteral(": the error answer is too long")));
                            return;
                        }
                        if (!file.write(chunk)) {
                            end(file.failure());
                            return;
                        }
                    }
                });
                QObject::connect(reply, &QNetworkReply::downloadProgress, &context, [&, reply](qint64 got, qint64 total) {
                    if (!onBytes || ended || (reported && got == lastReported) || HTTPClient::redirectTarget(*reply))
                        return;
                    if (got - lastReported < progressStep && got != total)
                        return;
                    lastReported = got;
                    reported = true;
                    onBytes(got);
                });
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                if (!ended)
                    loop.exec();
                if (ended) {
                    current = nullptr;
                    delete reply;
                    file.cancel();
                    throw *ended;
                }
                const std::optional<QUrl> target = HTTPClient::redirectTarget(*reply);
                if (!target)
                    break;
                current = nullptr;
                delete reply;
                if (!hubAddressAllowed(*target)) {
                    file.cancel();
                    throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": ") + hubRefusal(*target));
                }
                if (hops >= HTTPClient::maxRedirects) {
                    file.cancel();
                    throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": too many redirects"));
                }
                hop = *target;
            }

            QNetworkReply* reply = current;
            current = nullptr;
            rateCheck.stop();
            if (reply->isOpen()) {
                const QByteArray rest = reply->readAll();
                received += rest.size();
                if (overflow(received)) {
                    delete reply;
                    file.cancel();
                    throw success ? ModelStoreError::wrongLength(
                                        url, QStringLiteral("more than the %1 bytes the file list gives came").arg(*size))
                                  : ModelStoreError::io(QStringLiteral("GET ") + url +
                                                        QStringLiteral(": the error answer is too long"));
                }
                file.write(rest);
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            QNetworkReply::NetworkError error = reply->error();
            QString errorText = reply->errorString();
            // A connection closed before the stated length can still finish
            // without an error; an unencoded body must be as long as it said.
            const std::optional<qint64> length = statedPlainLength(*reply);
            if (error == QNetworkReply::NoError && length && received < *length) {
                error = QNetworkReply::RemoteHostClosedError;
                errorText = QStringLiteral("the answer ended after %1 of %2 bytes").arg(received).arg(*length);
            }
            delete reply;
            if (file.failed()) {
                file.cancel();
                throw file.failure();
            }
            // An HTTP error status still delivered its whole body; a broken
            // transfer (reset, cut, idle, TLS) leaves the destination alone.
            const bool httpAnswer = status.isValid() && (error == QNetworkReply::NoError ||
                                                         (error >= QNetworkReply::ContentAccessDenied &&
                                                          error <= QNetworkReply::UnknownServerError));
            if (!httpAnswer) {
                file.cancel();
                // Only the idle limit aborts a transfer that was not ended from here.
                if (error == QNetworkReply::OperationCanceledError)
                    throw ModelStoreError::tooSlow(url, QStringLiteral("nothing came for ") + windowText(limits.idle));
                throw ModelStoreError::io(QStringLiteral("GET ") + url + QStringLiteral(": ") + errorText);
            }
            file.commit();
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
