#include "HTTPClient.h"
#include "LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace {

HTTPClientError failureOf(QFuture<HTTPResponse> future) {
    try {
        future.result();
    } catch (const HTTPClientError& e) {
        return e;
    }
    ADD_FAILURE() << "the request did not fail";
    return HTTPClientError::unsupportedPlatform();
}

TEST(HTTPClient, EveryStatusIsAResponse) {
    struct Case {
        int status;
        QByteArray body;
    };
    const Case cases[] = {{200, "fine"}, {404, "no such page"}, {500, "broken"}};
    LoopbackHttpServer server;
    for (const Case& c : cases) {
        server.enqueue(QStringLiteral("/page"), LoopbackHttpServer::Reply::text(c.body, c.status).withHeader("X-Trace", "t1"));
        const HTTPResponse r = httpGET(server.url(QStringLiteral("/page")).toString()).result();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header(QStringLiteral("content-type")), QStringLiteral("text/plain; charset=utf-8"));
        EXPECT_EQ(r.header(QStringLiteral("x-TRACE")), QStringLiteral("t1"));
    }
    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_TRUE(server.requests()[0].header("Content-Type").isEmpty());
}

TEST(HTTPClient, PostsTheBodyAndItsTypeEvenWhenEmpty) {
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{}"));
    const QString url = server.url(QStringLiteral("/in")).toString();
    EXPECT_EQ(httpPOST(url, QByteArray(), QStringLiteral("application/json")).result().status, 200);
    EXPECT_EQ(httpPOST(url, "{\"a\":1}", QStringLiteral("application/json")).result().status, 200);
    EXPECT_EQ(httpRequest(QStringLiteral("PUT"), url, std::nullopt, std::nullopt).result().status, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, QByteArray());
    EXPECT_EQ(requests[0].header("Content-Length"), "0");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].body, "{\"a\":1}");
    EXPECT_EQ(requests[2].method, "PUT");
    EXPECT_TRUE(requests[2].header("Content-Type").isEmpty());
}

TEST(HTTPClient, UnusableAddressesAreRefusedBeforeSending) {
    LoopbackHttpServer server;
    const QString port = QString::number(server.port());
    const QString cases[] = {
        QStringLiteral("http://127.0.0.1:%1/a b").arg(port),
        QStringLiteral(" http://127.0.0.1:%1/").arg(port),
        QStringLiteral("127.0.0.1:%1/path").arg(port),
        QStringLiteral("/api/v1/ingest"),
        QStringLiteral("no scheme and no host"),
        QString(),
    };
    for (const QString& url : cases) {
        EXPECT_EQ(failureOf(httpGET(url)).kind(), HTTPClientError::Kind::invalidURL) << url.toStdString();
        EXPECT_EQ(failureOf(httpPOST(url, "x", QStringLiteral("text/plain"))).kind(), HTTPClientError::Kind::invalidURL);
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(HTTPClient, AClosedPortFails) {
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const HTTPClientError e = failureOf(httpGET(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    EXPECT_EQ(e.kind(), HTTPClientError::Kind::requestFailed);
    EXPECT_FALSE(e.detail().isEmpty());
}

// The time limit is on the wait for the next piece, not on the whole answer.
TEST(HTTPClient, ASlowStreamWithinTheLimitSucceeds) {
    LoopbackHttpServer server;
    server.enqueue(LoopbackHttpServer::Reply::streamed({"a", "b", "c", "d", "e", "f"}, 1000ms, "text/plain"));
    const HTTPResponse r = httpGET(server.url(QStringLiteral("/slow")).toString()).result();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "abcdef");
}

// A server that took the request and then went quiet, before its answer or
// in the middle of it, stalled: it was reached. The time limit is the
// request's own.
TEST(HTTPClient, AServerThatGoesQuietStalls) {
    LoopbackHttpServer server;
    server.enqueue(QStringLiteral("/before"), LoopbackHttpServer::Reply::text("late").after(30s));
    server.enqueue(QStringLiteral("/during"), LoopbackHttpServer::Reply::streamed({"a", "b"}, 30s, "text/plain"));
    for (const char* path : {"/before", "/during"}) {
        const HTTPClientError e = failureOf(httpGET(server.url(QString::fromLatin1(path)).toString(), 1024, {}, 400ms));
        EXPECT_EQ(e.kind(), HTTPClientError::Kind::stalled) << path;
        EXPECT_EQ(e.detail(), QStringLiteral("nothing came for 0.4 s")) << path;
    }
    // Within its limit a late answer still comes.
    server.enqueue(QStringLiteral("/late"), LoopbackHttpServer::Reply::text("late").after(200ms));
    EXPECT_EQ(httpGET(server.url(QStringLiteral("/late")).toString(), 1024, {}, 2s).result().body, "late");
}

// Told by the program's end, in a child of the test run: the next request's
// failure, written to the file the variable names.
std::atomic<bool> gToldEnd{false};
QString gEndFailure;

void waitForTheEndsFailure() {
    // Registered before the client's thread exists, so this runs after the
    // thread has ended.
    for (int i = 0; i < 500 && !gToldEnd; ++i) std::this_thread::sleep_for(10ms);
    QFile file(qEnvironmentVariable("HTTP_CLIENT_END_FAILURE"));
    if (file.open(QIODevice::WriteOnly)) file.write(gEndFailure.toUtf8());
}

// The program ends (a quit) while a request waits for a server that took
// it: the request fails as stopped with the client, neither as a stall nor
// as one that was never sent.
TEST(HTTPClient, ARequestInHandWhenTheProgramEndsIsToldAsStopped) {
    if (qEnvironmentVariableIsSet("HTTP_CLIENT_END_FAILURE")) {
        std::atexit(waitForTheEndsFailure);
        const QString url = qEnvironmentVariable("HTTP_CLIENT_END_URL");
        std::thread([url] {
            try {
                httpGET(url).result();
                gEndFailure = QStringLiteral("answered");
            } catch (const HTTPClientError& e) {
                gEndFailure = QString::number(int(e.kind())) + QLatin1Char(' ') + e.detail();
            }
            gToldEnd = true;
        }).detach();
        std::this_thread::sleep_for(500ms);
        std::exit(0);
    }
    LoopbackHttpServer server;
    server.enqueue(QStringLiteral("/late"), LoopbackHttpServer::Reply::text("late").after(60s));
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HTTP_CLIENT_END_FAILURE"), dir.filePath(QStringLiteral("failure")));
    env.insert(QStringLiteral("HTTP_CLIENT_END_URL"), server.url(QStringLiteral("/late")).toString());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HTTPClient.ARequestInHandWhenTheProgramEndsIsToldAsStopped")});
    QDeadlineTimer deadline(60000);
    while (!child.waitForFinished(20) && !deadline.hasExpired()) QCoreApplication::processEvents();
    ASSERT_EQ(child.state(), QProcess::NotRunning);
    QFile file(dir.filePath(QStringLiteral("failure")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QString::number(int(HTTPClientError::Kind::requestFailed)) +
                                                      QStringLiteral(" the HTTP client stopped before the request was answered"));
    EXPECT_EQ(server.requestCount(), 1) << "the request was sent";
}

TEST(HTTPClient, AnOversizedBodyFails) {
    LoopbackHttpServer server;
    server.enqueue(LoopbackHttpServer::Reply::text(QByteArray(20 * 1024 * 1024, 'x')));
    server.enqueue(LoopbackHttpServer::Reply::text(QByteArray(2048, 'y')));
    server.enqueue(LoopbackHttpServer::Reply::text(QByteArray(1024, 'z')));
    const QString url = server.url(QStringLiteral("/big")).toString();
    EXPECT_EQ(failureOf(httpGET(url)).kind(), HTTPClientError::Kind::requestFailed);
    EXPECT_EQ(failureOf(httpGET(url, 1024)).kind(), HTTPClientError::Kind::requestFailed);
    EXPECT_EQ(httpGET(url, 1024).result().body.size(), 1024);
}

TEST(HTTPResponse, HeaderLookupFoldsOnlyASCII) {
    HTTPResponse r;
    r.headers = {{QStringLiteral("Content-Type"), QStringLiteral("text/html")},
                 {QStringLiteral("X-Äpfel"), QStringLiteral("1")},
                 {QStringLiteral("Set-Cookie"), QStringLiteral("first")},
                 {QStringLiteral("set-cookie"), QStringLiteral("second")}};
    struct Case {
        QString name;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral("content-type"), QStringLiteral("text/html")},
        {QStringLiteral("CONTENT-TYPE"), QStringLiteral("text/html")},
        {QStringLiteral("x-Äpfel"), QStringLiteral("1")},
        {QStringLiteral("X-äpfel"), std::nullopt},
        {QStringLiteral("SET-COOKIE"), QStringLiteral("first")},
        {QStringLiteral("Content-Typ"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.header(c.name), c.expected) << c.name.toStdString();
    r.headers.append({QString(), QStringLiteral("blank")});
    EXPECT_EQ(r.header(QString()), QStringLiteral("blank"));
}

TEST(HTTPResponse, TextReplacesInvalidBytes) {
    HTTPResponse r;
    r.body = QByteArray("ok \xff end");
    EXPECT_EQ(r.text(), QStringLiteral("ok \uFFFD end"));
}

}  // namespace
