#include "FakeModelHub.h"
#include "FoundationFileSystem.h"
#include "FoundationTransport.h"
#include "LoopbackHttpServer.h"
#include "ModelStore.h"
#include "SHA256.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void putRepoFile(const QString& root, const QString& path, const QByteArray& body) {
    const QString absolute = root + QLatin1Char('/') + path;
    QDir().mkpath(QFileInfo(absolute).path());
    QFile file(absolute);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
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

// A repository "o/m" at "v1": a large file (behind a redirect) and a small one.
struct HubRepository {
    QTemporaryDir folder;
    HubRepository() {
        putRepoFile(folder.path(), s("weights/big.bin"), bigBody());
        putRepoFile(folder.path(), s("config.json"), "{}");
    }
};

const ModelSpec hubSpec{s("o/m"), s("v1"), {s("weights/"), s("config.json")}, std::nullopt};

ModelStore storeOn(const QString& endpoint, const QString& cache,
                   std::chrono::milliseconds idle = std::chrono::seconds(5)) {
    return ModelStore(std::make_shared<FoundationTransport>(idle), std::make_shared<FoundationFileSystem>(cache),
                      endpoint);
}

const QStringList completeFolder{s(".fhl-meta/lock"), s(".fhl-meta/manifest"), s("config.json"),
                                 s("weights/big.bin")};

}  // namespace

TEST(StoreOverHttp, DownloadsThenReusesOffline) {
    HubRepository repository;
    QTemporaryDir cache;
    QList<DownloadProgress> seen;
    FakeModelHub hub(s("o/m"), s("v1"), repository.folder.path());
    {
        const StoredModel model =
            storeOn(hub.endpoint(), cache.path()).download(hubSpec, [&](const DownloadProgress& p) { seen.append(p); });
        EXPECT_EQ(model.read(s("weights/big.bin")), bigBody());
        EXPECT_EQ(model.readString(s("config.json")), s("{}"));
        EXPECT_EQ(filesUnder(model.rootPath()), completeFolder);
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
    EXPECT_EQ(hub.contentRequests(s("weights/big.bin")), 1);

    // The hub is gone: the folder verifies and is used as it is.
    hub.stop();
    const ModelStore offline = storeOn(hub.endpoint(), cache.path());
    seen.clear();
    EXPECT_TRUE(offline.isDownloaded(hubSpec));
    offline.download(hubSpec, [&](const DownloadProgress& p) { seen.append(p); });
    EXPECT_EQ(seen, (QList<DownloadProgress>{{total, total}}));
}

TEST(StoreOverHttp, AFailedFileLeavesNothingAndARerunSucceeds) {
    const qsizetype half = bigBody().size() / 2;
    const struct {
        const char* what;
        QString path;
        FakeModelHub::Fault fault;
        QString error;  // whole text, or the start of it when it ends in ": "
    } cases[] = {
        {"wrong oid", s("config.json"), FakeModelHub::Fault::wrongOid(QString(64, QLatin1Char('1'))),
         s("integrity check failed for config.json: sha256 mismatch")},
        {"no oid", s("config.json"), FakeModelHub::Fault::withoutOid(), s("no SHA-256 for tree entry: config.json")},
        {"cut, length stated", s("weights/big.bin"), FakeModelHub::Fault::cut(half, true), s("GET ")},
        {"cut, no length", s("weights/big.bin"), FakeModelHub::Fault::cut(half, false),
         s("integrity check failed for weights/big.bin: size %1 != %2").arg(half).arg(bigBody().size())},
        {"server error", s("weights/big.bin"), FakeModelHub::Fault::failing(500), s("GET ")},
        {"not found", s("config.json"), FakeModelHub::Fault::failing(404), s("GET ")},
        {"forbidden", s("config.json"), FakeModelHub::Fault::failing(403), s("GET ")},
    };
    for (const auto& c : cases) {
        HubRepository repository;
        QTemporaryDir cache;
        FakeModelHub hub(s("o/m"), s("v1"), repository.folder.path());
        hub.setFault(c.path, c.fault);
        const ModelStore store = storeOn(hub.endpoint(), cache.path());
        const QString error = thrownText([&] { store.download(hubSpec); });
        if (c.error == s("GET "))
            EXPECT_TRUE(error.startsWith(c.error)) << c.what << ": " << error.toStdString();
        else
            EXPECT_EQ(error, c.error) << c.what;
        // No final file, no ".part", no manifest for the failed run's files.
        const QStringList left = filesUnder(store.location(hubSpec));
        EXPECT_FALSE(left.contains(c.path)) << c.what;
        EXPECT_FALSE(left.contains(s(".fhl-meta/manifest"))) << c.what;
        for (const QString& file : left)
            EXPECT_FALSE(file.endsWith(s(".part"))) << c.what << ": " << file.toStdString();

        hub.clearFaults();
        const StoredModel model = store.download(hubSpec);
        EXPECT_EQ(model.read(s("weights/big.bin")), bigBody()) << c.what;
        EXPECT_EQ(filesUnder(model.rootPath()), completeFolder) << c.what;
    }
}

TEST(StoreOverHttp, UnsafeTreeEntryFetchesNothing) {
    QTemporaryDir cache;
    LoopbackHttpServer hub;
    hub.enqueue(s("/api/models/o/m/tree/v1"),
                LoopbackHttpServer::Reply::json(R"([{"type":"file","path":"weights/../evil.bin","size":3}])"));
    const ModelStore store = storeOn(hub.url().toString(), cache.path());
    const ModelSpec spec{s("o/m"), s("v1"), {s("weights/")}, std::nullopt};
    EXPECT_EQ(thrownText([&] { store.download(spec); }), s("unsafe tree entry: weights/../evil.bin"));
    EXPECT_EQ(hub.requestCount(), 1);
    EXPECT_EQ(filesUnder(store.location(spec)), QStringList{s(".fhl-meta/lock")});
}

TEST(StoreOverHttp, StalledFileFailsAndWritesNothing) {
    HubRepository repository;
    QTemporaryDir cache;
    FakeModelHub hub(s("o/m"), s("v1"), repository.folder.path());
    hub.setFault(s("config.json"), FakeModelHub::Fault::stalled(std::chrono::seconds(2)));
    const ModelStore store = storeOn(hub.endpoint(), cache.path(), std::chrono::milliseconds(500));
    const ModelSpec spec{s("o/m"), s("v1"), {s("config.json")}, std::nullopt};
    EXPECT_TRUE(thrownText([&] { store.download(spec); }).startsWith(s("GET ")));
    EXPECT_EQ(filesUnder(store.location(spec)), QStringList{s(".fhl-meta/lock")});
}

TEST(StoreOverHttp, TwoProcessesFetchEachFileOnce) {
    QTemporaryDir repository;
    putRepoFile(repository.path(), s("a.bin"), bigBody());
    QTemporaryDir folder;
    FakeModelHub hub(s("o/m"), s("v1"), repository.path());
    // Slow enough that the second process arrives while the first holds the folder.
    hub.setFault(s("a.bin"), FakeModelHub::Fault::stalled(std::chrono::milliseconds(500)));
    QProcess first, second;
    for (QProcess* process : {&first, &second})
        process->start(s(FETCH_HELPER), {hub.endpoint(), folder.path() + s("/m")});
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }
    EXPECT_EQ(hub.contentRequests(s("a.bin")), 1);
    QFile file(folder.path() + s("/m/a.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bigBody());
}
