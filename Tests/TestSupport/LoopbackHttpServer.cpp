#include "LoopbackHttpServer.h"

#include "QuilloryError.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

constexpr qsizetype kMaxHeaderBytes = 1 << 20;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

bool hasHeader(const QList<LoopbackHttpServer::Header>& headers, const QByteArray& name) {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

enum class ParseState { Incomplete, Complete, Bad };

struct Parsed {
    ParseState state = ParseState::Incomplete;
    LoopbackHttpServer::Request request;
    qsizetype consumed = 0;
    bool headersComplete = false;
    bool expectsContinue = false;
};

// Joins a chunked body that starts at `from`; nullopt while incomplete.
// Sets `bad` on a malformed chunk size line.
std::optional<QByteArray> dechunk(const QByteArray& buffer, qsizetype from, qsizetype* end, bool* bad) {
    QByteArray body;
    qsizetype at = from;
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", at);
        if (lineEnd < 0) return std::nullopt;
        QByteArray sizeText = buffer.mid(at, lineEnd - at);
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            *bad = true;
            return std::nullopt;
        }
        at = lineEnd + 2;
        if (size == 0) {
            // Optional trailer lines, then an empty line.
            if (buffer.mid(at, 2) == "\r\n") {
                *end = at + 2;
                return body;
            }
            const qsizetype trailerEnd = buffer.indexOf("\r\n\r\n", at);
            if (trailerEnd < 0) return std::nullopt;
            *end = trailerEnd + 4;
            return body;
        }
        if (buffer.size() < at + size + 2) return std::nullopt;
        body.append(buffer.constData() + at, size);
        at += size + 2;
    }
}

Parsed parseRequest(const QByteArray& buffer) {
    Parsed out;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (buffer.size() > kMaxHeaderBytes) out.state = ParseState::Bad;
        return out;
    }
    out.headersComplete = true;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        out.state = ParseState::Bad;
        return out;
    }
    auto& request = out.request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty()) continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            out.state = ParseState::Bad;
            return out;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    QUrl url;
    if (request.target.startsWith("http://") || request.target.startsWith("https://")) {
        url = QUrl::fromEncoded(request.target);
    } else {
        url = QUrl::fromEncoded("http://127.0.0.1" + request.target);
    }
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    out.expectsContinue = request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;

    const qsizetype bodyStart = headerEnd + 4;
    if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
        bool bad = false;
        qsizetype end = 0;
        const auto body = dechunk(buffer, bodyStart, &end, &bad);
        if (bad) out.state = ParseState::Bad;
        if (!body) return out;
        request.body = *body;
        out.consumed = end;
    } else {
        const QByteArray lengthText = request.header("Content-Length");
        bool ok = true;
        const qlonglong length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
        if (!ok || length < 0) {
            out.state = ParseState::Bad;
            return out;
        }
        if (buffer.size() < bodyStart + length) return out;
        request.body = buffer.mid(bodyStart, length);
        out.consumed = bodyStart + length;
    }
    out.state = ParseState::Complete;
    return out;
}

bool wantsClose(const LoopbackHttpServer::Request& request) {
    return request.header("Connection").toLower().contains("close");
}

}  // namespace

// Hands out connections that encrypt with the given certificate; the worker
// reads them as plain sockets.
class LoopbackTlsListener : public QTcpServer {
public:
    LoopbackTlsListener(const LoopbackHttpServer::Tls& tls, QObject* parent) : QTcpServer(parent) {
        QFile certificate(tls.certificateFile);
        QFile key(tls.keyFile);
        if (certificate.open(QIODevice::ReadOnly))
            m_certificate = QSslCertificate(&certificate, QSsl::Pem);
        if (key.open(QIODevice::ReadOnly))
            m_key = QSslKey(&key, QSsl::Rsa, QSsl::Pem);
    }

protected:
    void incomingConnection(qintptr handle) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// Lives on the server thread: owns the listening socket and the connections.
class LoopbackHttpServer::Worker : public QObject {
public:
    explicit Worker(LoopbackHttpServer& owner) : m_owner(owner) {}

    quint16 listen() {
        if (m_owner.m_tls)
            m_server = new LoopbackTlsListener(*m_owner.m_tls, this);
        else
            m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, 0)) return 0;
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        return m_server->serverPort();
    }

private:
    struct Connection {
        QByteArray buffer;
        bool busy = false;
        bool continueSent = false;
    };

    void accept() {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            m_connections.insert(socket, Connection{});
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                auto it = m_connections.find(socket);
                if (it == m_connections.end()) return;
                it->buffer.append(socket->readAll());
                process(socket);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_connections.remove(socket);
                socket->deleteLater();
            });
        }
    }

    void process(QTcpSocket* socket) {
        auto it = m_connections.find(socket);
        if (it == m_connections.end() || it->busy) return;
        Parsed parsed = parseRequest(it->buffer);
        if (parsed.state == ParseState::Bad) {
            m_connections.remove(socket);
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        if (parsed.state == ParseState::Incomplete) {
            if (parsed.headersComplete && parsed.expectsContinue && !it->continueSent) {
                it->continueSent = true;
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        it->buffer.remove(0, parsed.consumed);
        it->busy = true;
        it->continueSent = false;
        const bool close = wantsClose(parsed.request);
        const bool head = parsed.request.method == "HEAD";
        const Reply reply = m_owner.nextReply(parsed.request);
        m_owner.record(std::move(parsed.request));

        QPointer<QTcpSocket> guard(socket);
        auto send = [this, guard, reply, close, head] {
            if (guard) respond(guard, reply, close, head);
        };
        if (reply.delay > 0ms) {
            QTimer::singleShot(reply.delay, socket, send);
        } else {
            send();
        }
    }

    void respond(QTcpSocket* socket, const Reply& reply, bool close, bool head) {
        const bool noBody = head || reply.status == 204 || reply.status == 304 || reply.status < 200;
        if (reply.source && !noBody) {
            respondFromSource(socket, reply);
            return;
        }
        const bool chunked = reply.pieces.has_value() && !noBody;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        if (chunked) {
            if (!hasHeader(reply.headers, "Transfer-Encoding")) out += "Transfer-Encoding: chunked\r\n";
        } else if (!hasHeader(reply.headers, "Content-Length") && reply.status >= 200 && reply.status != 204 &&
                   reply.status != 304 && reply.statesLength) {
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        }
        const bool cut = reply.cutAfter.has_value() && !chunked && !noBody;
        if (close || cut) out += "Connection: close\r\n";
        out += "\r\n";
        if (!chunked && !noBody) out += cut ? reply.body.left(*reply.cutAfter) : reply.body;
        socket->write(out);
        socket->flush();
        if (cut) {
            finish(socket, true);
        } else if (chunked) {
            sendPiece(socket, *reply.pieces, 0, reply.piecePause, close);
        } else {
            finish(socket, close);
        }
    }

    // The header, then the source's answers while the peer takes them: no
    // more than a few MB wait in the socket at any time. The body's end
    // closes the connection, which is what ends a body without a length.
    void respondFromSource(QTcpSocket* socket, const Reply& reply) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        out += "Connection: close\r\n\r\n";
        socket->write(out);
        auto state = std::make_shared<SourceState>();
        state->source = reply.source;
        state->pause = reply.sourcePause;
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, state] { pump(socket, state); });
        pump(socket, state);
    }

    struct SourceState {
        std::function<QByteArray(qint64)> source;
        std::chrono::milliseconds pause{0};
        qint64 offset = 0;
        bool waiting = false;  // a pause is under way
        bool ended = false;
    };

    void pump(QTcpSocket* socket, const std::shared_ptr<SourceState>& state) {
        constexpr qint64 kQueued = 4 << 20;
        while (!state->ended && !state->waiting && socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < kQueued) {
            const QByteArray next = state->source(state->offset);
            if (next.isEmpty()) {
                state->ended = true;
                finish(socket, true);
                return;
            }
            state->offset += next.size();
            socket->write(next);
            if (state->pause > 0ms) {
                state->waiting = true;
                QPointer<QTcpSocket> guard(socket);
                QTimer::singleShot(state->pause, socket, [this, guard, state] {
                    state->waiting = false;
                    if (guard) pump(guard, state);
                });
            }
        }
    }

    void sendPiece(QTcpSocket* socket, const QList<QByteArray>& pieces, qsizetype index,
                   std::chrono::milliseconds pause, bool close) {
        if (index >= pieces.size()) {
            socket->write("0\r\n\r\n");
            socket->flush();
            finish(socket, close);
            return;
        }
        const QByteArray& piece = pieces[index];
        // An empty chunk would end the body early.
        if (!piece.isEmpty()) {
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            socket->flush();
        }
        const bool last = index + 1 >= pieces.size();
        QPointer<QTcpSocket> guard(socket);
        auto next = [this, guard, pieces, index, pause, close] {
            if (guard) sendPiece(guard, pieces, index + 1, pause, close);
        };
        if (last || pause <= 0ms) {
            next();
        } else {
            QTimer::singleShot(pause, socket, next);
        }
    }

    void finish(QTcpSocket* socket, bool close) {
        auto it = m_connections.find(socket);
        if (it == m_connections.end()) return;
        if (close) {
            m_connections.erase(it);
            socket->disconnectFromHost();
            return;
        }
        it->busy = false;
        if (!it->buffer.isEmpty()) {
            QPointer<QTcpSocket> guard(socket);
            QMetaObject::invokeMethod(
                this, [this, guard] { if (guard) process(guard); }, Qt::QueuedConnection);
        }
    }

    LoopbackHttpServer& m_owner;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, Connection> m_connections;
};

struct LoopbackHttpServer::Waiter {
    QEventLoop* loop;
    int count;
};

namespace {
LoopbackHttpServer::Reply typedReply(const QByteArray& body, int status, const QByteArray& contentType) {
    LoopbackHttpServer::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(LoopbackHttpServer::Header("Content-Type", contentType));
    return reply;
}
}  // namespace

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::json(const QByteArray& body, int status) {
    return typedReply(body, status, "application/json");
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::text(const QByteArray& body, int status) {
    return typedReply(body, status, "text/plain; charset=utf-8");
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::streamed(const QList<QByteArray>& pieces,
                                                              std::chrono::milliseconds pause,
                                                              const QByteArray& contentType) {
    Reply reply;
    reply.pieces = pieces;
    reply.piecePause = pause;
    reply.headers.append(Header("Content-Type", contentType));
    return reply;
}

LoopbackHttpServer::Reply LoopbackHttpServer::Reply::generated(std::function<QByteArray(qint64 offset)> source,
                                                               std::chrono::milliseconds pause) {
    Reply reply;
    reply.source = std::move(source);
    reply.sourcePause = pause;
    reply.headers.append(Header("Content-Type", "application/octet-stream"));
    return reply;
}

LoopbackHttpServer::Reply& LoopbackHttpServer::Reply::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

LoopbackHttpServer::Reply& LoopbackHttpServer::Reply::after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

QByteArray LoopbackHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(const Tls& tls) : LoopbackHttpServer(std::optional<Tls>(tls)) {}

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(std::optional<Tls>()) {}

LoopbackHttpServer::LoopbackHttpServer(std::optional<Tls> tls) : m_thread(std::make_unique<QThread>()), m_tls(std::move(tls)) {
    m_fallback = Reply::text("no scripted reply\n", 404);
    m_thread->setObjectName(QStringLiteral("LoopbackHttpServer"));
    m_worker = new Worker(*this);
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
    if (m_port == 0) {
        QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        throw QuilloryError(QStringLiteral("The loopback HTTP server cannot listen on 127.0.0.1."));
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The worker and its sockets belong to the server thread; end them there.
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

QUrl LoopbackHttpServer::url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_port)
                    .arg(pathAndQuery));
}

void LoopbackHttpServer::enqueue(const QString& path, const Reply& reply) {
    std::lock_guard lock(m_mutex);
    m_byPath[path].append(reply);
}

void LoopbackHttpServer::enqueue(const Reply& reply) {
    std::lock_guard lock(m_mutex);
    m_ordered.append(reply);
}

void LoopbackHttpServer::setFallback(const Reply& reply) {
    std::lock_guard lock(m_mutex);
    m_fallback = reply;
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

void LoopbackHttpServer::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

bool LoopbackHttpServer::waitForRequests(int count, std::chrono::milliseconds timeout) const {
    QEventLoop loop;
    Waiter waiter{&loop, count};
    {
        std::lock_guard lock(m_mutex);
        if (m_requests.size() >= count) return true;
        m_waiters.append(&waiter);
    }
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    std::lock_guard lock(m_mutex);
    m_waiters.removeOne(&waiter);
    return m_requests.size() >= count;
}

void LoopbackHttpServer::setResponder(Responder responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

LoopbackHttpServer::Reply LoopbackHttpServer::nextReply(const Request& request) {
    Responder responder;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_byPath.find(request.path); it != m_byPath.end() && !it->isEmpty()) return it->takeFirst();
        if (!m_ordered.isEmpty()) return m_ordered.takeFirst();
        responder = m_responder;
    }
    // Outside the lock: a responder may ask the server what it recorded.
    if (responder) {
        if (std::optional<Reply> reply = responder(request)) return *reply;
    }
    std::lock_guard lock(m_mutex);
    return m_fallback;
}

void LoopbackHttpServer::record(Request request) {
    std::lock_guard lock(m_mutex);
    m_requests.append(std::move(request));
    for (Waiter* waiter : std::as_const(m_waiters)) {
        if (m_requests.size() >= waiter->count) {
            QEventLoop* loop = waiter->loop;
            QMetaObject::invokeMethod(loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
        }
    }
}
