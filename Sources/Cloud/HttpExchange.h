#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

// One blocking HTTP request on the calling thread (any thread; the GUI thread
// only for short loopback questions). Redirects are not followed and no proxy
// is used; every HTTP status is a reply.
namespace HttpExchange {

using Header = QPair<QByteArray, QByteArray>;

struct Request {
    QByteArray method = "GET";
    QString url;
    QList<Header> headers;
    std::optional<QByteArray> body;
    // The longest wait for the next piece of the reply.
    double timeoutSeconds = 60;
    // When set, the body is handed over piece by piece as it arrives instead of
    // being kept; returning false ends the request early (no error).
    std::function<bool(const QByteArray& piece)> onData;
};

struct Reply {
    int status = 0;
    QList<Header> headers;
    QByteArray body;  // empty when streamed through onData

    QByteArray header(const QByteArray& name) const;
};

// No HTTP reply: refused, reset, timed out, not HTTP. what() says why.
class TransportError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

Reply perform(const Request& request);

}  // namespace HttpExchange
