#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <stop_token>

// A plain HTTP/1.1 client for servers on 127.0.0.1, one connection per request.
// It blocks the calling thread, with a deadline for the whole exchange, and
// a stop token that aborts the request in flight at once (the socket is
// dropped and the wait woken). Used for the local model servers, whose
// listeners are checked before each request (ListenerOwner).
namespace LoopbackHttp {

struct Response {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

class Error : public QuilloryError {
public:
    enum class Kind { Unreachable, TimedOut, Stopped, Protocol };
    Error(Kind kind, const QString& sentence) : QuilloryError(sentence), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct Request {
    QByteArray method = "GET";
    QByteArray path = "/";
    QByteArray contentType;  // none when empty
    QByteArray body;
    std::chrono::milliseconds timeout{1000};
    qint64 maxBodyBytes = 64 * 1024 * 1024;
};

// Throws Error: Unreachable when nothing accepts the connection, TimedOut past
// the deadline, Stopped when the token asked to stop, Protocol for an answer
// that is not HTTP. Any status is a response.
Response send(quint16 port, const Request& request, std::stop_token stop = {});

// Whether something on 127.0.0.1:<port> accepts a connection now. Nothing is
// sent and the connection is closed at once: cheap enough to ask again and
// again while a server comes up, before its listener is checked.
bool accepts(quint16 port, std::chrono::milliseconds timeout = std::chrono::milliseconds(1000),
             std::stop_token stop = {});

}  // namespace LoopbackHttp
