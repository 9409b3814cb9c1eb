#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

// An HTTP/1.1 server on 127.0.0.1 with a free port, for tests of code that
// talks to web services. It runs on a thread of its own, so a test may call a
// blocking client from its own thread. Replies are scripted ahead of time;
// every request is recorded as it arrived.
class LoopbackHttpServer {
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Reply {
        int status = 200;
        QList<Header> headers;
        QByteArray body;
        // Waited out before anything of the reply is sent.
        std::chrono::milliseconds delay{0};
        // When set, the body is sent with chunked transfer coding, one chunk per
        // piece, with `piecePause` between pieces (and `body` is ignored).
        std::optional<QList<QByteArray>> pieces;
        std::chrono::milliseconds piecePause{0};
        // When set, only this many bytes of `body` go out before the
        // connection closes; the header states the whole length or, without
        // `statesLength`, none (the close then ends the body).
        std::optional<qsizetype> cutAfter;
        bool statesLength = true;
        // When set, the body is made as the connection takes it, so a reply
        // may be larger than memory or never end: called with the offset of
        // the next bytes, it answers them, and an empty answer ends the body
        // and the connection (`body` is ignored). No length is stated unless
        // a "Content-Length" header is given. `sourcePause` is waited out
        // between two answers (a trickle).
        std::function<QByteArray(qint64 offset)> source;
        std::chrono::milliseconds sourcePause{0};

        static Reply json(const QByteArray& body, int status = 200);
        static Reply text(const QByteArray& body, int status = 200);
        static Reply streamed(const QList<QByteArray>& pieces, std::chrono::milliseconds pause,
                              const QByteArray& contentType = "text/event-stream");
        static Reply generated(std::function<QByteArray(qint64 offset)> source,
                               std::chrono::milliseconds pause = std::chrono::milliseconds(0));
        Reply& withHeader(const QByteArray& name, const QByteArray& value);
        Reply& after(std::chrono::milliseconds wait);
    };

    struct Request {
        QByteArray method;
        QByteArray target;  // as sent: path and query, still percent-encoded
        QString path;       // decoded path, without the query
        QUrlQuery query;
        QList<Header> headers;  // in the order sent
        QByteArray body;        // raw (chunked uploads already joined)

        // The first header of that name (case-insensitive), or empty.
        QByteArray header(const QByteArray& name) const;
    };

    // Serves HTTPS with this certificate and key (PEM files) instead of HTTP.
    struct Tls {
        QString certificateFile;
        QString keyFile;
    };
    // Works out a reply from the request, for requests that find none queued;
    // nullopt leaves them to the fallback. Called on the server's thread.
    using Responder = std::function<std::optional<Reply>(const Request&)>;

    LoopbackHttpServer();
    explicit LoopbackHttpServer(const Tls& tls);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" ("https" with TLS) followed by `pathAndQuery` (which starts with "/").
    QUrl url(const QString& pathAndQuery = QString()) const;

    // A reply for the next request to `path` (decoded, without query). Replies
    // for a path are used first-in first-out and win over the ordered queue.
    void enqueue(const QString& path, const Reply& reply);
    // A reply for the next request that has no reply queued for its path.
    void enqueue(const Reply& reply);
    // Sent, every time, to requests that find no queued reply (404 until set).
    void setFallback(const Reply& reply);
    void setResponder(Responder responder);

    QList<Request> requests() const;
    int requestCount() const;
    // Forgets the recorded requests (queued replies stay).
    void clearRequests();
    // Waits until at least `count` requests have been recorded; false on time-out.
    // Runs the calling thread's events meanwhile, so asynchronous clients on the
    // same thread keep going.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    explicit LoopbackHttpServer(std::optional<Tls> tls);

    class Worker;
    friend class Worker;

    Reply nextReply(const Request& request);
    void record(Request request);

    struct Waiter;

    std::unique_ptr<QThread> m_thread;
    Worker* m_worker = nullptr;  // lives on m_thread
    quint16 m_port = 0;
    std::optional<Tls> m_tls;

    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    QHash<QString, QList<Reply>> m_byPath;
    QList<Reply> m_ordered;
    Reply m_fallback;
    Responder m_responder;
    mutable QList<Waiter*> m_waiters;
};
