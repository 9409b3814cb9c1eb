#include "FakeModelHub.h"
#include "FoundationTransport.h"
#include "JSONDecodingError.h"
#include "LoopbackHttpServer.h"
#include "ModelStoreError.h"
#include "TextLiterals.h"
#include "ToolRun.h"
#include "ThrownText.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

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

    // A stalled answer runs into the idle limit, is said as such, and writes nothing.
    hub.enqueue(s("/o/m/resolve/main/w.bin"), LoopbackHttpServer::Reply::text("late").after(std::chrono::seconds(2)));
    EXPECT_EQ(thrownText([&] { transport.download(url, destination, {}); }), s("GET ") + url + s(": nothing came for 0.5 s"));
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    EXPECT_EQ(thrownText([&] { transport.download(s("::"), destination, {}); }), s("bad url: ::"));
}

TEST(FoundationTransport, CutBodies) {
    QTemporaryDir repository;
    QFile served(repository.path() + s("/a.bin"));
    ASSERT_TRUE(served.open(QIODevice::WriteOnly));
    const QByteArray body = fileBody(200000);
    served.write(body);
    served.close();
    FakeModelHub hub(s("o/m"), s("v1"), repository.path());
    const QString url = hub.endpoint() + s("/o/m/resolve/v1/a.bin");
    QTemporaryDir dir;
    const QString destination = dir.path() + s("/a.bin");
    {
        // With a stated length the cut is a network failure, and nothing is written.
        hub.setFault(s("a.bin"), FakeModelHub::Fault::cut(body.size() / 2, true));
        const QString error = thrownText([&] { FoundationTransport().download(url, destination, {}); });
        EXPECT_TRUE(error.startsWith(s("GET ") + url + s(": "))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(destination));
    }
    {
        // Without one, the short body is all the transport can know of; the
        // store's size check refuses it.
        hub.setFault(s("a.bin"), FakeModelHub::Fault::cut(body.size() / 2, false));
        FoundationTransport().download(url, destination, {});
        EXPECT_EQ(QFileInfo(destination).size(), body.size() / 2);
    }
}

TEST(FoundationTransport, UntrustedCertificateWritesNothing) {
    QTemporaryDir keys;
    ToolRun::check(s("openssl"), {s("req"), s("-x509"), s("-newkey"), s("rsa:2048"), s("-nodes"), s("-keyout"),
                                  keys.path() + s("/key.pem"), s("-out"), keys.path() + s("/cert.pem"), s("-days"),
                                  s("1"), s("-subj"), s("/CN=127.0.0.1")});
    QTemporaryDir repository;
    QFile served(repository.path() + s("/a.bin"));
    ASSERT_TRUE(served.open(QIODevice::WriteOnly));
    served.write("abc");
    served.close();
    FakeModelHub hub(s("o/m"), s("v1"), repository.path(),
                     LoopbackHttpServer::Tls{keys.path() + s("/cert.pem"), keys.path() + s("/key.pem")});
    const QString url = hub.endpoint() + s("/o/m/resolve/v1/a.bin");
    ASSERT_TRUE(url.startsWith(s("https://")));
    // The hub does speak TLS: a client told to trust its certificate gets the file.
    EXPECT_EQ(ToolRun::check(s("curl"), {s("-sS"), s("--cacert"), keys.path() + s("/cert.pem"), url}).standardOutput,
              "abc");

    QTemporaryDir dir;
    const QString destination = dir.path() + s("/a.bin");
    const QString error = thrownText([&] { FoundationTransport().download(url, destination, {}); });
    EXPECT_TRUE(error.startsWith(s("GET ") + url + s(": "))) << error.toStdString();
    EXPECT_EQ(hub.contentRequests(s("a.bin")), 1);  // curl's alone
    EXPECT_FALSE(QFile::exists(destination));
}

// Every address a listing or a file comes from is https or plain http on this
// computer, the redirects' too: a hub's redirect to plain http elsewhere is
// not followed, so another host never supplies the checksum or the file.
// 0.0.0.0 reaches this computer's servers, but names no address of it.
TEST(FoundationTransport, EveryHopIsHttpsOrOnThisComputer) {
    const struct {
        const char* what;
        QStringList hops;  // hosts the hub redirects through, in order, before the answer
        bool followed;
    } cases[] = {
        {"the address itself", {}, true},
        {"to 127.0.0.1", {s("127.0.0.1")}, true},
        {"to localhost", {s("localhost")}, true},
        {"to 0.0.0.0", {s("0.0.0.0")}, false},
        {"a second hop to 0.0.0.0", {s("127.0.0.1"), s("0.0.0.0")}, false},
    };
    for (const bool listing : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(listing ? "listing, " : "file, ") + c.what);
            LoopbackHttpServer hub;
            LoopbackHttpServer elsewhere;
            const QString path = listing ? s("/api/models/o/m/tree/main") : s("/o/m/resolve/main/a.bin");
            const QByteArray answer = listing ? R"([{"type":"file","path":"a.bin","size":3,"lfs":{"oid":"ABC","size":3}}])"
                                              : QByteArray("abc");
            // Hop i leads to /hop<i+1> on the next host; the last one answers.
            for (qsizetype i = 0; i <= c.hops.size(); ++i) {
                const QString here = i == 0 ? path : s("/hop%1").arg(i);
                LoopbackHttpServer& server = i == 0 ? hub : elsewhere;
                if (i == c.hops.size()) {
                    server.enqueue(here, listing ? LoopbackHttpServer::Reply::json(answer) : LoopbackHttpServer::Reply::text(answer));
                    continue;
                }
                const QString next = s("http://%1:%2/hop%3").arg(c.hops.at(i)).arg(elsewhere.port()).arg(i + 1);
                server.enqueue(here, LoopbackHttpServer::Reply::text("", 302).withHeader("Location", next.toUtf8()));
            }
            const QString url = hub.url(path).toString();
            QTemporaryDir dir;
            const QString destination = dir.path() + s("/a.bin");
            QList<RemoteEntry> listed;
            const QString error = thrownText([&] {
                if (listing) {
                    listed = FoundationTransport().tree(url);
                } else {
                    FoundationTransport().download(url, destination, {});
                }
            });
            if (c.followed) {
                EXPECT_EQ(error, QString());
                EXPECT_EQ(listing ? !listed.isEmpty() : QFile::exists(destination), true);
                if (listing) {
                    EXPECT_EQ(listed, (QList<RemoteEntry>{{s("a.bin"), 3, s("ABC")}}));
                }
                continue;
            }
            const QString refused = s("http://0.0.0.0:%1/hop%2").arg(elsewhere.port()).arg(c.hops.size());
            EXPECT_EQ(error, (listing ? s("tree ") : s("GET ")) + url + s(": refused to follow a redirect to ") + refused +
                                 s(": it is neither https nor on this computer"));
            // Nothing was asked of the refused address, and no file was written.
            for (const auto& request : elsewhere.requests())
                EXPECT_NE(request.path, s("/hop%1").arg(c.hops.size())) << request.path.toStdString();
            EXPECT_FALSE(QFile::exists(destination));
        }
    }
    // An address that is neither is refused before any request.
    LoopbackHttpServer hub;
    const QString remote = s("http://0.0.0.0:%1/api/models/o/m/tree/main").arg(hub.port());
    EXPECT_EQ(thrownText([&] { FoundationTransport().tree(remote); }),
              s("refused to fetch ") + remote + s(": it is neither https nor on this computer"));
    EXPECT_EQ(hub.requestCount(), 0);
}
