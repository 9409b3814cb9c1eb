#include "LoopbackHttpServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using Reply = LoopbackHttpServer::Reply;

namespace {

struct Fetched {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QByteArray> reads;  // what each readyRead delivered
};

Fetched fetch(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& verb = "GET",
              const QByteArray& body = {}) {
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    Fetched out;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const QByteArray piece = reply->readAll();
        out.reads << piece;
        out.body += piece;
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(reply->isFinished());
    QObject::disconnect(reply, nullptr, nullptr, nullptr);
    if (!reply->isFinished()) reply->abort();
    if (reply->isOpen()) out.body += reply->readAll();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    reply->deleteLater();
    return out;
}

// A blocking client on a raw socket: writes `bytes`, reads until `replies`
// complete replies with Content-Length have come back.
QByteArray exchange(quint16 port, const QByteArray& bytes, int replies) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000)) return "no connection";
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray received;
    for (;;) {
        int complete = 0;
        qsizetype at = 0;
        while (true) {
            const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
            if (headEnd < 0) break;
            const QByteArray head = received.mid(at, headEnd - at);
            const qsizetype lengthAt = head.indexOf("Content-Length: ");
            const qsizetype length = lengthAt < 0 ? 0 : head.mid(lengthAt + 16).split('\r').first().toLongLong();
            if (received.size() < headEnd + 4 + length) break;
            ++complete;
            at = headEnd + 4 + length;
        }
        if (complete >= replies) return received;
        if (!socket.waitForReadyRead(5000)) return received;
        received += socket.readAll();
    }
}

TEST(LoopbackHttpServer, RecordsTheRequestAndSendsTheScriptedReply) {
    LoopbackHttpServer server;
    server.enqueue(QStringLiteral("/v1/upload"), Reply::json(R"({"id":7})", 201).withHeader("X-Request-Id", "abc"));
    QNetworkAccessManager manager;
    QNetworkRequest request(server.url(QStringLiteral("/v1/upload?lang=en&name=a%20b")));
    request.setRawHeader("Authorization", "Bearer k");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=XyZ");
    const QByteArray multipart = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n\x01\x02\r\n--XyZ--\r\n";

    QNetworkReply* raw = nullptr;
    {
        raw = manager.post(request, multipart);
        QEventLoop loop;
        QObject::connect(raw, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(raw->rawHeader("X-Request-Id"), "abc");
    EXPECT_EQ(raw->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(raw->readAll(), R"({"id":7})");
    raw->deleteLater();

    ASSERT_EQ(server.requestCount(), 1);
    const auto seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, QStringLiteral("/v1/upload"));
    EXPECT_EQ(seen.target, "/v1/upload?lang=en&name=a%20b");
    EXPECT_EQ(seen.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded), QStringLiteral("a b"));
    EXPECT_EQ(seen.header("authorization"), "Bearer k");
    EXPECT_EQ(seen.body, multipart);
}

TEST(LoopbackHttpServer, PathRepliesWinOverTheOrderedQueueThenTheFallback) {
    LoopbackHttpServer server;
    server.enqueue(QStringLiteral("/a"), Reply::text("a1"));
    server.enqueue(Reply::text("o1", 202));
    server.enqueue(QStringLiteral("/a"), Reply::text("a2"));
    QNetworkAccessManager manager;
    struct Step {
        const char* path;
        int status;
        QByteArray body;
    };
    const Step steps[] = {
        {"/b", 202, "o1"}, {"/a", 200, "a1"}, {"/a?x=1", 200, "a2"}, {"/a", 404, "no scripted reply\n"},
    };
    for (const Step& step : steps) {
        const Fetched got = fetch(manager, QNetworkRequest(server.url(QString::fromLatin1(step.path))));
        EXPECT_EQ(got.status, step.status) << step.path;
        EXPECT_EQ(got.body, step.body) << step.path;
    }
    server.setFallback(Reply::json("{}", 503));
    EXPECT_EQ(fetch(manager, QNetworkRequest(server.url(QStringLiteral("/z")))).status, 503);
    EXPECT_EQ(server.requestCount(), 5);
}

TEST(LoopbackHttpServer, DelayedReplyOutlastsAClientTimeout) {
    LoopbackHttpServer server;
    // By path: on a loaded machine the client can give up before its request
    // is even written, and an ordered reply would then go to the next request.
    server.enqueue(QStringLiteral("/late"), Reply::text("late").after(3s));
    server.enqueue(QStringLiteral("/soon"), Reply::text("soon").after(200ms));
    QNetworkAccessManager manager;

    QNetworkRequest impatient(server.url(QStringLiteral("/late")));
    impatient.setTransferTimeout(100);
    EXPECT_EQ(fetch(manager, impatient).error, QNetworkReply::OperationCanceledError);

    QElapsedTimer clock;
    clock.start();
    const Fetched soon = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/soon"))));
    EXPECT_EQ(soon.body, "soon");
    EXPECT_GE(clock.elapsed(), 190);
}

TEST(LoopbackHttpServer, StreamedBodyArrivesInPieces) {
    LoopbackHttpServer server;
    const QList<QByteArray> pieces{"data: one\n\n", "data: two\n\n", "", "data: three\n\n"};
    server.enqueue(Reply::streamed(pieces, 150ms));
    QNetworkAccessManager manager;
    QElapsedTimer clock;
    clock.start();
    const Fetched got = fetch(manager, QNetworkRequest(server.url(QStringLiteral("/stream"))));
    EXPECT_EQ(got.error, QNetworkReply::NoError);
    EXPECT_EQ(got.body, "data: one\n\ndata: two\n\ndata: three\n\n");
    // Three pauses between four pieces (one empty), and the client saw them apart.
    EXPECT_GE(clock.elapsed(), 3 * 150 - 10);
    ASSERT_GE(got.reads.size(), 2);
    EXPECT_TRUE(got.reads.first().startsWith("data: one\n\n"));
}

TEST(LoopbackHttpServer, KeepsAliveAndJoinsChunkedUploads) {
    LoopbackHttpServer server;
    server.enqueue(Reply::text("first"));
    server.enqueue(Reply::text("second"));
    // Two requests back to back on one connection; the second uploads in chunks
    // and waits for "100 Continue".
    const QByteArray bytes =
        "PUT /one HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
        "POST /two HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\nX-Trailer: t\r\n\r\n";
    const QByteArray received = exchange(server.port(), bytes, 2);
    EXPECT_TRUE(received.contains("first")) << received.toStdString();
    EXPECT_TRUE(received.contains("second")) << received.toStdString();

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].body, "hello");
    EXPECT_EQ(seen[1].path, QStringLiteral("/two"));
    EXPECT_EQ(seen[1].body, "abcdefg");
}

TEST(LoopbackHttpServer, RejectsAMalformedRequest) {
    LoopbackHttpServer server;
    const QByteArray received = exchange(server.port(), "NONSENSE\r\n\r\n", 1);
    EXPECT_TRUE(received.startsWith("HTTP/1.1 400 ")) << received.toStdString();
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(LoopbackHttpServer, WaitsForRequestsFromOtherThreadsAndFromItsOwn) {
    LoopbackHttpServer server;
    server.setFallback(Reply::text("ok"));
    constexpr int kThreads = 6;
    constexpr int kEach = 10;
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&server, t] {
            for (int i = 0; i < kEach; ++i) {
                exchange(server.port(),
                         QStringLiteral("GET /t%1/%2 HTTP/1.1\r\nHost: x\r\n\r\n").arg(t).arg(i).toLatin1(), 1);
            }
        });
    }
    EXPECT_TRUE(server.waitForRequests(kThreads * kEach, 20s));
    for (auto& client : clients) client.join();
    EXPECT_EQ(server.requestCount(), kThreads * kEach);
    EXPECT_FALSE(server.waitForRequests(kThreads * kEach + 1, 100ms));

    // An asynchronous client on this thread only gets going while the wait runs events.
    server.clearRequests();
    QNetworkAccessManager manager;
    QNetworkReply* pending = manager.get(QNetworkRequest(server.url(QStringLiteral("/async"))));
    EXPECT_TRUE(server.waitForRequests(1, 5s));
    EXPECT_EQ(server.requests().value(0).path, QStringLiteral("/async"));
    pending->abort();
    pending->deleteLater();
}

}  // namespace
