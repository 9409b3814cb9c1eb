#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "LoopbackHttpServer.h"
#include "ModelStore.h"
#include "SHA256.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QDirIterator>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct HubFile {
    QString path;
    QByteArray body;
    bool withOid = true;
    std::optional<QString> oid = std::nullopt;  // overrides the true digest
};

// Scripts one run of the store against a loopback hub: the listing, then each
// file (large ones behind a redirect, as the real hub serves them).
void scriptHub(LoopbackHttpServer& hub, const QList<HubFile>& files) {
    QJsonArray tree;
    for (const HubFile& file : files) {
        QJsonObject item{{s("type"), s("file")}, {s("path"), file.path}, {s("size"), qint64(file.body.size())}};
        if (file.withOid)
            item.insert(s("lfs"), QJsonObject{{s("oid"), file.oid.value_or(SHA256::hexDigest(file.body))}});
        tree.append(item);
    }
    hub.enqueue(s("/api/models/o/m/tree/v1"), LoopbackHttpServer::Reply::json(QJsonDocument(tree).toJson()));
    for (const HubFile& file : files) {
        const QString resolve = s("/o/m/resolve/v1/") + file.path;
        if (file.body.size() > 1024 * 1024) {
            const QString stored = s("/lfs/") + file.path;
            hub.enqueue(resolve, LoopbackHttpServer::Reply::text("", 302).withHeader(
                                     "Location", hub.url(stored).toString().toUtf8()));
            hub.enqueue(stored, LoopbackHttpServer::Reply::text(file.body).withHeader("Content-Type",
                                                                                      "application/octet-stream"));
        } else {
            hub.enqueue(resolve, LoopbackHttpServer::Reply::text(file.body));
        }
    }
}

QStringList filesUnder(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next().mid(root.size() + 1));
    found.sort();
    return found;
}

QByteArray bigBody() {
    QByteArray body(1536 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char((i * 31) >> 3);
    return body;
}

}  // namespace

TEST(StoreOverHttp, DownloadsThenReusesOffline) {
    QTemporaryDir cache;
    const ModelSpec spec{s("o/m"), s("v1"), {s("weights/"), s("config.json")}, std::nullopt};
    QList<DownloadProgress> seen;
    {
        LoopbackHttpServer hub;
        scriptHub(hub, {{s("weights/big.bin"), bigBody()}, {s("config.json"), "{}", false}});
        const ModelStore store(std::make_shared<FoundationTransport>(), std::make_shared<FoundationFileSystem>(cache.path()),
                               hub.url().toString());
        const StoredModel model = store.download(spec, [&](const DownloadProgress& p) { seen.append(p); });
        EXPECT_EQ(model.read(s("weights/big.bin")), bigBody());
        EXPECT_EQ(model.readString(s("config.json")), s("{}"));
        EXPECT_EQ(filesUnder(model.rootPath()),
                  (QStringList{s(".fhl-meta/lock"), s(".fhl-meta/manifest"), s("config.json"), s("weights/big.bin")}));
    }
    const int64_t total = bigBody().size() + 2;
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen.first(), (DownloadProgress{0, total}));
    EXPECT_EQ(seen.last(), (DownloadProgress{total, total}));
    // The large file reports every 512 KiB at most: three steps and its end.
    const auto during = std::count_if(seen.begin(), seen.end(), [&](const DownloadProgress& p) {
        return p.completedBytes > 0 && p.completedBytes < bigBody().size();
    });
    EXPECT_LE(during, 2);

    // The hub is gone: the folder verifies and is used as it is.
    const ModelStore offline(std::make_shared<FoundationTransport>(), std::make_shared<FoundationFileSystem>(cache.path()),
                             s("http://127.0.0.1:9"));
    seen.clear();
    EXPECT_TRUE(offline.isDownloaded(spec));
    offline.download(spec, [&](const DownloadProgress& p) { seen.append(p); });
    EXPECT_EQ(seen, (QList<DownloadProgress>{{total, total}}));
}

TEST(StoreOverHttp, RefusedRunsWriteNoModelFile) {
    const struct {
        const char* what;
        QList<HubFile> files;
        QString error;
        int requests;  // the listing included
        std::chrono::milliseconds idle{5000};
    } cases[] = {
        {"wrong oid", {{s("weights/a.bin"), "abc", true, QString(64, QLatin1Char('1'))}},
         s("integrity check failed for weights/a.bin: sha256 mismatch"), 2},
        {"unsafe entry", {{s("weights/../evil.bin"), "abc"}}, s("unsafe tree entry: weights/../evil.bin"), 1},
    };
    for (const auto& c : cases) {
        QTemporaryDir cache;
        LoopbackHttpServer hub;
        scriptHub(hub, c.files);
        const ModelStore store(std::make_shared<FoundationTransport>(c.idle),
                               std::make_shared<FoundationFileSystem>(cache.path()), hub.url().toString());
        const ModelSpec spec{s("o/m"), s("v1"), {s("weights/")}, std::nullopt};
        EXPECT_EQ(thrownText([&] { store.download(spec); }), c.error) << c.what;
        EXPECT_EQ(hub.requestCount(), c.requests) << c.what;
        EXPECT_EQ(filesUnder(store.location(spec)), QStringList{s(".fhl-meta/lock")}) << c.what;
    }
}

TEST(StoreOverHttp, StalledFileFailsAndWritesNothing) {
    QTemporaryDir cache;
    LoopbackHttpServer hub;
    hub.enqueue(s("/api/models/o/m/tree/v1"),
                LoopbackHttpServer::Reply::json(R"([{"type":"file","path":"a.bin","size":3}])"));
    hub.enqueue(s("/o/m/resolve/v1/a.bin"), LoopbackHttpServer::Reply::text("abc").after(std::chrono::seconds(2)));
    const ModelStore store(std::make_shared<FoundationTransport>(std::chrono::milliseconds(500)),
                           std::make_shared<FoundationFileSystem>(cache.path()), hub.url().toString());
    const ModelSpec spec{s("o/m"), s("v1"), {s("a.bin")}, std::nullopt};
    EXPECT_TRUE(thrownText([&] { store.download(spec); }).startsWith(s("GET ")));
    EXPECT_EQ(filesUnder(store.location(spec)), QStringList{s(".fhl-meta/lock")});
}

TEST(StoreOverHttp, TwoProcessesFetchEachFileOnce) {
    QTemporaryDir folder;
    LoopbackHttpServer hub;
    const QByteArray body = bigBody();
    const QByteArray tree = R"([{"type":"file","path":"a.bin","size":)" + QByteArray::number(body.size()) +
                            R"(,"lfs":{"oid":")" + SHA256::hexDigest(body).toLatin1() + R"("}}])";
    for (int i = 0; i < 2; ++i) {
        hub.enqueue(s("/api/models/o/m/tree/v1"), LoopbackHttpServer::Reply::json(tree));
        // Slow enough that the second process arrives while the first holds the folder.
        hub.enqueue(s("/o/m/resolve/v1/a.bin"), LoopbackHttpServer::Reply::text(body).after(std::chrono::milliseconds(500)));
    }
    QProcess first, second;
    for (QProcess* process : {&first, &second})
        process->start(s(FETCH_HELPER), {hub.url().toString(), folder.path() + s("/m")});
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    int fileRequests = 0;
    for (const auto& request : hub.requests())
        fileRequests += request.path.endsWith(s("/a.bin")) ? 1 : 0;
    EXPECT_EQ(fileRequests, 1);
    QFile file(folder.path() + s("/m/a.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), body);
}
