#pragma once

#include "HTTPResponse.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

// Blocking HTTP requests with custom headers and a limit on the whole request,
// never following a redirect (a header with a key stays with its host),
// made on the calling thread with a network manager of its own, so any worker
// thread may call it and one slow request holds up no other. Every status is a
// response; a transport failure, the time limit and a stop request throw
// HTTPClientError, the stopped or timed-out request being aborted at once. A
// header whose name or value holds CR, LF or NUL is refused before anything
// is sent.
// Do not call it on the GUI thread: it runs a local event loop.
class HttpSession {
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method = "GET";
        QUrl url;
        QList<Header> headers;
        std::optional<QByteArray> body;
        // Seconds for the whole request; not finite or not above 0: no limit
        // beyond the two below. Capped at a day.
        double timeoutSeconds = 60;
        // Seconds without a byte either way before the request is given up.
        double inactivitySeconds = 120;
        // Seconds a body that is kept (not handed to onData) may take from
        // its first byte to its end: a reply that trickles a byte at a time
        // never falls silent, but is no answer either.
        double bodySeconds = 120;
        qint64 maxBodyBytes = 64 * 1024 * 1024;
        // When set, the body of a 200 reply is handed over piece by piece as
        // it arrives instead of being kept (other statuses keep theirs);
        // returning false ends the request early, without an error.
        std::function<bool(const QByteArray& piece)> onData;
    };

    virtual ~HttpSession() = default;

    virtual HTTPResponse send(const Request& request, std::stop_token stop = {}) const;

    // The session callers share unless a test hands in another.
    static const HttpSession& shared();
};
