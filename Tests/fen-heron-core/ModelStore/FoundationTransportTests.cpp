#include "FoundationTransport.h"
#include "JSONDecodingError.h"
#include "LoopbackHttpServer.h"
#include "ModelStoreError.h"
#include "TextLiterals.h"
#include "ToolRun.h"
#include "ThrownText.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

namespace {

QByteArray fileBody(qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

}  // namespace

TEST(FoundationTransport, TreeListing) {
    LoopbackHttpServer hub;
    FoundationTransport transport;
    const QString url = hub.url(s("/api/models/o/m/tree/main")).toString() + s("?recursive=true");
    hub.enqueue(s("/api/models/o/m/tree/main"),
                LoopbackHttpServer::Reply::json(R"([{"type":"directory","path":"w","size":0},
        {"type":"file","path":"w/a.bin","size":10,"lfs":{"oid":"ABC","size":10}},
        {"type":"file","path":"config.json","size":3}])"));
    EXPECT_EQ(transport.tree(url), (QList<RemoteEntry>{{s("w/a.bin"), 10, s("ABC")}, {s("config.json"), 3, {}}}));
    EXPECT_EQ(hub.requests().first().query.queryItemValue(s("recursive")), s("true"));

    hub.enqueue(s("/api/models/o/m/tree/main"), LoopbackHttpServer::Reply::json(R"([{"type":"file","path":"x"}])"));
    EXPECT_THROW(transport.tree(url), JSONDecodingError);
    hub.enqueue(s("/api/models/o/m/tree/main"), LoopbackHttpServer::Reply::json("{}", 500));
    EXPECT_EQ(thrownText([&] { transport.tree(url); }), s("tree ") + url + s(": HTTP 500"));
    EXPECT_EQ(thrownText([&] { transport.tree(s("not a url")); }), s("bad url: not a url"));
}

TEST(FoundationTransport, Tags) {
    LoopbackHttpServer hub;
    FoundationTransport transport;
    const QString url = hub.url(s("/api/models/o/m/refs")).toString();
    const struct {
        QByteArray body;
        int status;
        QStringList tags;
        QString error;
    } cases[] = {
        {R"({"tags":[{"name":"v1.0.0"},{"name":"v1.1.0"}],"branches":[{"name":"main"}]})", 200,
         {s("v1.0.0"), s("v1.1.0")}, {}},
        {"{}", 200, {}, {}},
        {"{}", 401, {}, s("refs ") + url + s(": HTTP 401")},
    };
    for (const auto& c : cases) {
        hub.enqueue(s("/api/models/o/m/refs"), LoopbackHttpServer::Reply::json(c.body, c.status));
        QStringList tags;
        EXPECT_EQ(thrownText([&] { tags = transport.tags(url); }), c.error) << c.body.toStdString();
        EXPECT_EQ(tags, c.tags);
    }
}

TEST(FoundationTransport, DownloadsWithProgressSteps) {
    LoopbackHttpServer hub;
    FoundationTransport transport;
    QTemporaryDir dir;
    for (qsizetype length : {qsizetype(300000), qsizetype(1048576), qsizetype(0)}) {
        SCOPED_TRACE(length);
        const QByteArray body = fileBody(length);
        hub.enqueue(s("/o/m/resolve/main/w.bin"), LoopbackHttpServer::Reply::text(body));
        const QString destination = dir.path() + s("/w.bin");
        std::mutex lock;
        QList<int64_t> calls;
        transport.download(hub.url(s("/o/m/resolve/main/w.bin")).toString(), destination, [&](int64_t bytes) {
            std::lock_guard guard(lock);
            calls.append(bytes);
        });
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), body);
        if (length == 0)
            continue;
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_EQ(calls.last(), length);
        int64_t previous = 0;
        for (int64_t call : calls.first(calls.size() - 1)) {
            EXPECT_GE(call - previous, FoundationTransport::progressStep);
            previous = call;
        }
        if (length < FoundationTransport::progressStep) {
            EXPECT_EQ(calls.size(), 1);
        }
    }
}

TEST(FoundationTransport, FailedDownloads) {
    LoopbackHttpServer hub;
    FoundationTransport transport(std::chrono::milliseconds(500));
    QTemporaryDir dir;
    const QString url = hub.url(s("/o/m/resolve/main/w.bin")).toString();
    const QString destination = dir.path() + s("/w.bin");

    // An error status: the answer's body is what arrived, and the call fails.
    hub.enqueue(s("/o/m/resolve/main/w.bin"), LoopbackHttpServer::Reply::text("gone", 404));
    EXPECT_EQ(thrownText([&] { transport.download(url, destination, {}); }), s("GET ") + url + s(": HTTP 404"));
    QFile notFound(destination);
    ASSERT_TRUE(notFound.open(QIODevice::ReadOnly));
    EXPECT_EQ(notFound.readAll(), QByteArray("gone"));
    QFile::remove(destination);

    // A stalled answer runs into the idle limit and writes nothing.
    hub.enqueue(s("/o/m/resolve/main/w.bin"), LoopbackHttpServer::Reply::text("late").after(std::chrono::seconds(2)));
    EXPECT_TRUE(thrownText([&] { transport.download(url, destination, {}); }).startsWith(s("GET ") + url));
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    EXPECT_EQ(thrownText([&] { transport.download(s("::"), destination, {}); }), s("bad url: ::"));
}

namespace {

// Answers one GET with half of a body and closes the connection, stating the
// whole length or none.
class CuttingServer {
public:
    CuttingServer(const QByteArray& body, bool statesLength) {
        std::promise<quint16> listening;
        auto port = listening.get_future();
        m_thread = std::thread([this, body, statesLength, &listening] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost);
            listening.set_value(server.serverPort());
            if (!server.waitForNewConnection(5000))
                return;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            socket->waitForReadyRead(5000);
            socket->readAll();
            QByteArray head = "HTTP/1.1 200 OK\r\n";
            head += statesLength ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n"
                                 : QByteArray("Connection: close\r\n");
            socket->write(head + "\r\n" + body.left(body.size() / 2));
            socket->waitForBytesWritten(5000);
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(2000);
        });
        m_port = port.get();
    }
    ~CuttingServer() { m_thread.join(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/o/m/resolve/v1/a.bin").arg(m_port); }

private:
    std::thread m_thread;
    quint16 m_port = 0;
};

}  // namespace

TEST(FoundationTransport, CutBodies) {
    QTemporaryDir dir;
    const QString destination = dir.path() + s("/a.bin");
    const QByteArray body = fileBody(200000);
    {
        // With a stated length the cut is a network failure, and nothing is written.
        CuttingServer server(body, true);
        const QString error = thrownText([&] { FoundationTransport().download(server.url(), destination, {}); });
        EXPECT_TRUE(error.startsWith(s("GET ") + server.url() + s(": "))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(destination));
    }
    {
        // Without one, the short body is all the transport can know of; the
        // store's size check refuses it.
        CuttingServer server(body, false);
        FoundationTransport().download(server.url(), destination, {});
        EXPECT_EQ(QFileInfo(destination).size(), body.size() / 2);
    }
}

namespace {

// Accepts one connection and offers a certificate nobody trusts.
class SelfSignedServer : public QTcpServer {
public:
    explicit SelfSignedServer(const QString& folder) {
        ToolRun::check(QStringLiteral("openssl"),
                       {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                        folder + QStringLiteral("/key.pem"), QStringLiteral("-out"), folder + QStringLiteral("/cert.pem"),
                        QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=127.0.0.1")});
    }
    std::optional<qintptr> descriptor;

protected:
    void incomingConnection(qintptr handle) override { descriptor = handle; }
};

}  // namespace

TEST(FoundationTransport, UntrustedCertificateWritesNothing) {
    QTemporaryDir dir;
    std::promise<quint16> listening;
    auto port = listening.get_future();
    std::atomic<bool> handshakeDone{false};
    std::thread serverThread([&] {
        SelfSignedServer server(dir.path());
        server.listen(QHostAddress::LocalHost);
        listening.set_value(server.serverPort());
        if (!server.waitForNewConnection(5000) || !server.descriptor)
            return;
        QSslSocket socket;
        socket.setSocketDescriptor(*server.descriptor);
        socket.setLocalCertificate(dir.path() + QStringLiteral("/cert.pem"));
        socket.setPrivateKey(dir.path() + QStringLiteral("/key.pem"));
        socket.startServerEncryption();
        handshakeDone = socket.waitForEncrypted(5000);
        if (handshakeDone) {
            socket.waitForReadyRead(2000);
            socket.write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
            socket.waitForBytesWritten(2000);
        }
        socket.disconnectFromHost();
    });
    const QString url = QStringLiteral("https://127.0.0.1:%1/o/m/resolve/v1/a.bin").arg(port.get());
    const QString destination = dir.path() + s("/a.bin");
    const QString error = thrownText([&] { FoundationTransport().download(url, destination, {}); });
    serverThread.join();
    EXPECT_TRUE(error.startsWith(s("GET ") + url + s(": "))) << error.toStdString();
    EXPECT_FALSE(handshakeDone);
    EXPECT_FALSE(QFile::exists(destination));
}
