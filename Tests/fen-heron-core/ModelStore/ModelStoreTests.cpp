#include "MemoryModelHub.h"
#include "ModelStore.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

struct StoreFixture {
    std::shared_ptr<MemoryFileSystem> fs = std::make_shared<MemoryFileSystem>();
    std::shared_ptr<MemoryTransport> hub = std::make_shared<MemoryTransport>(*fs);
    ModelStore store{hub, fs, s("https://hub.test")};
    ModelSpec spec{s("o/m"), s("v1"), {s("a.bin"), s("w/")}, std::nullopt};

    // Lists `path` on the hub with `body` and its digest.
    void serve(const QString& path, const QByteArray& body) {
        hub->listing.append({path, body.size(), SHA256::hexDigest(body)});
        hub->bodies.insert(store.fileURL(spec, path), body);
    }
    QString fileAt(const QString& path) const { return s("/cache/fen-heron-models/o/m/v1/") + path; }
};

}  // namespace

TEST(ModelStore, SpecValidity) {
    const struct {
        QStringList files;
        bool valid;
    } cases[] = {
        {{}, false},           {{QString()}, false}, {{s("/a")}, false},  {{s("a//b")}, false},
        {{s("a/./b")}, false}, {{s("../a")}, false}, {{s("a/b//")}, false}, {{s("a\tb")}, false},
        {{s("a/")}, true},     {{s("a\\b")}, true},  {{s("é/x.bin")}, true},
    };
    StoreFixture f;
    for (const auto& c : cases) {
        const ModelSpec spec{s("o/m"), s("v1"), c.files, std::nullopt};
        EXPECT_EQ(ModelStore::isValid(spec), c.valid) << c.files.join(s(",")).toStdString();
        if (!c.valid) {
            EXPECT_EQ(thrownText([&] { f.store.download(spec); }), s("invalid model specification"));
            EXPECT_FALSE(f.store.isDownloaded(spec));
        }
    }
    EXPECT_EQ(f.hub->treeCalls, 0);
    EXPECT_TRUE(f.fs->folders.isEmpty());
    EXPECT_FALSE(ModelStore::isValid({s("o/../m"), s("v1"), {s("a")}, std::nullopt}));
}

TEST(ModelStore, FileSelection) {
    const QString digest = SHA256::hexDigest("x");
    const QList<RemoteEntry> listing{{s("weights/a.bin"), 1, digest},
                                     {s("weightsX/b.bin"), 1, digest},
                                     {s("weights"), 1, digest},
                                     {s("weights/sub/c.bin"), 1, digest},
                                     {s("bad/../x"), 1, digest},
                                     {s("neg.bin"), -1, digest}};
    const struct {
        QStringList requested;
        QStringList selected;
        QString error;
    } cases[] = {
        {{s("weights/")}, {s("weights/a.bin"), s("weights"), s("weights/sub/c.bin")}, {}},
        {{s("weights/sub/c.bin"), s("weights/")}, {s("weights/sub/c.bin"), s("weights/a.bin"), s("weights")}, {}},
        {{s("config.json")}, {}, s("o/m/config.json is not in the repo at that revision")},
        {{s("none/")}, {}, s("o/m/none/ is not in the repo at that revision")},
        {{s("bad/")}, {}, s("unsafe tree entry: bad/../x")},
        {{s("neg.bin")}, {}, s("unsafe tree entry: neg.bin")},
    };
    for (const auto& c : cases) {
        QStringList selected;
        EXPECT_EQ(thrownText([&] {
                      for (const RemoteEntry& entry : ModelStore::resolve(c.requested, listing, s("o/m")))
                          selected.append(entry.path);
                  }),
                  c.error);
        EXPECT_EQ(selected, c.selected);
    }
}

TEST(ModelStore, ProgressReuseAndReorder) {
    StoreFixture f;
    f.serve(s("a.bin"), QByteArray(10, 'a'));
    f.serve(s("w/b.bin"), QByteArray(30, 'b'));
    QList<DownloadProgress> seen;
    const auto record = [&](const DownloadProgress& p) { seen.append(p); };

    const StoredModel model = f.store.download(f.spec, record);
    EXPECT_EQ(model.rootPath(), s("/cache/fen-heron-models/o/m/v1"));
    EXPECT_EQ(seen, (QList<DownloadProgress>{{0, 40}, {5, 40}, {10, 40}, {10, 40}, {25, 40}, {40, 40}, {40, 40}}));
    EXPECT_TRUE(f.store.isDownloaded(f.spec));
    EXPECT_EQ(f.hub->finishes, 1);
    EXPECT_FALSE(f.fs->exists(s("/cache/fen-heron-models/o/m/v1/.fhl-meta/a.bin.part")));

    // Complete: one report, no hub.
    seen.clear();
    f.store.download(f.spec, record);
    EXPECT_EQ(seen, (QList<DownloadProgress>{{40, 40}}));
    EXPECT_EQ(f.hub->treeCalls, 1);
    EXPECT_EQ(f.hub->downloads, 2);

    // Another order: listed again, every file whose digest matches is kept.
    ModelSpec reordered = f.spec;
    reordered.files = {s("w/"), s("a.bin")};
    f.store.download(reordered, record);
    EXPECT_EQ(f.hub->treeCalls, 2);
    EXPECT_EQ(f.hub->downloads, 2);
    EXPECT_TRUE(f.store.isDownloaded(reordered));
    EXPECT_FALSE(f.store.isDownloaded(f.spec));

    // An edited copy is fetched again.
    f.fs->write(f.fileAt(s("a.bin")), "edited");
    EXPECT_FALSE(f.store.isDownloaded(reordered));
    f.store.download(reordered);
    EXPECT_EQ(f.hub->downloads, 3);
    EXPECT_EQ(f.fs->files.value(f.fileAt(s("a.bin"))), QByteArray(10, 'a'));
}

TEST(ModelStore, FailedTransfersLeaveNoTransferFile) {
    const struct {
        const char* what;
        std::function<void(StoreFixture&)> setup;
        QString error;
    } cases[] = {
        {"short body",
         [](StoreFixture& f) {
             f.serve(s("a.bin"), QByteArray(200, 'a'));
             f.hub->bodies[f.store.fileURL(f.spec, s("a.bin"))] = QByteArray(100, 'a');
         },
         s("integrity check failed for a.bin: size 100 != 200")},
        {"no size",
         [](StoreFixture& f) {
             f.serve(s("a.bin"), QByteArray(200, 'a'));
             f.fs->reportsSizes = false;
         },
         s("integrity check failed for a.bin: size missing != 200")},
        {"wrong oid",
         [](StoreFixture& f) {
             f.serve(s("a.bin"), QByteArray(200, 'a'));
             f.hub->listing[0].sha256 = QString(64, QLatin1Char('0'));
         },
         s("integrity check failed for a.bin: sha256 mismatch")},
        {"transport failure", [](StoreFixture& f) { f.hub->listing.append({s("a.bin"), 3, SHA256::hexDigest("abc")}); },
         s("GET https://hub.test/o/m/resolve/v1/a.bin: HTTP 404")},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        f.spec.files = {s("a.bin")};
        c.setup(f);
        EXPECT_EQ(thrownText([&] { f.store.download(f.spec); }), c.error) << c.what;
        EXPECT_FALSE(f.fs->exists(f.fileAt(s(".fhl-meta/a.bin.part")))) << c.what;
        EXPECT_FALSE(f.fs->exists(f.fileAt(s("a.bin")))) << c.what;
        EXPECT_FALSE(f.fs->exists(f.fileAt(s(".fhl-meta/manifest")))) << c.what;
        EXPECT_EQ(f.hub->finishes, 1) << c.what;
    }
}

// Size alone proves nothing: a listing entry the run would fetch without a
// SHA-256 (or with something else in its place) stops the run before any
// transfer, and nothing lands in the folder.
TEST(ModelStore, AnEntryWithoutASha256IsNeverFetched) {
    const QByteArray body(64, 'm');
    const struct {
        const char* what;
        std::optional<QString> digest;
        bool fetched;
    } cases[] = {
        {"no digest", std::nullopt, false},
        {"empty digest", QString(), false},
        {"a git object id", s("0123456789abcdef0123456789abcdef01234567"), false},
        {"not hexadecimal", QString(64, QLatin1Char('z')), false},
        {"its SHA-256", SHA256::hexDigest(body), true},
    };
    for (const auto& c : cases) {
        StoreFixture f;
        f.spec.files = {s("a.bin")};
        f.hub->listing.append({s("a.bin"), body.size(), c.digest});
        f.hub->bodies.insert(f.store.fileURL(f.spec, s("a.bin")), body);
        const QString error = thrownText([&] { f.store.download(f.spec); });
        EXPECT_EQ(error, c.fetched ? QString() : s("no SHA-256 for tree entry: a.bin")) << c.what;
        EXPECT_EQ(f.hub->downloads, c.fetched ? 1 : 0) << c.what;
        EXPECT_EQ(f.fs->exists(f.fileAt(s("a.bin"))), c.fetched) << c.what;
        EXPECT_EQ(f.store.isDownloaded(f.spec), c.fetched) << c.what;
    }
}

TEST(ModelStore, AddressesEncodeEachSegment) {
    StoreFixture f;
    EXPECT_EQ(f.store.fileURL(f.spec, s("dir/a#b?c%d e.bin")),
              s("https://hub.test/o/m/resolve/v1/dir/a%23b%3Fc%25d%20e.bin"));
    EXPECT_EQ(f.store.treeURL(f.spec), s("https://hub.test/api/models/o/m/tree/v1?recursive=true"));
}

TEST(ModelStore, RevisionsAndCachedFolders) {
    StoreFixture f;
    for (const char* name : {"r2", "main", "r10", "v1.3.0"}) {
        f.fs->makeDirectory(s("/cache/fen-heron-models/o/m/") + s(name));
        if (QByteArray(name) != "main")
            f.fs->write(s("/cache/fen-heron-models/o/m/") + s(name) + s("/.fhl-meta/manifest"), "FHL1");
    }
    EXPECT_EQ(f.store.downloadedRevisions(s("o/m")), (QStringList{s("r10"), s("r2"), s("v1.3.0")}));
    EXPECT_EQ(f.store.downloadedModels(s("o/m")).first(), s("/cache/fen-heron-models/o/m/r10"));

    EXPECT_EQ(f.store.resolveRevision(RevisionRequirement::exact(s("stable")), s("o/m")), s("stable"));
    f.hub->tagList = QStringList{s("v1.1.0"), s("v1.4.2"), s("v2.0.0"), s("1.4.2")};
    EXPECT_EQ(f.store.resolveRevision(RevisionRequirement::from(s("1.2.0")), s("o/m")), s("v1.4.2"));
    f.hub->tagList.reset();
    EXPECT_EQ(f.store.resolveRevision(RevisionRequirement::from(s("1.2.0")), s("o/m")), s("v1.3.0"));
    EXPECT_EQ(f.store.resolveRevision(RevisionRequirement::from(s("1.2.0")), s("other/m")), s("1.2.0"));
}

TEST(ModelStore, OneRunPerFolder) {
    // Equal specs from two threads share one run.
    {
        StoreFixture f;
        f.serve(s("a.bin"), QByteArray(10, 'a'));
        f.serve(s("w/b.bin"), QByteArray(30, 'b'));
        std::atomic<int> inside{0};
        f.hub->duringDownload = [&] {
            ++inside;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        std::thread other([&] { f.store.download(f.spec); });
        f.store.download(f.spec);
        other.join();
        EXPECT_EQ(f.hub->treeCalls, 1);
        EXPECT_EQ(inside, 2);
    }
    // "/m" and "/m/" with different files never run at once, and each caller gets its own files.
    {
        StoreFixture f;
        f.serve(s("a.bin"), QByteArray(10, 'a'));
        f.serve(s("w/b.bin"), QByteArray(30, 'b'));
        std::atomic<int> running{0};
        std::atomic<bool> overlapped{false};
        f.hub->duringDownload = [&] {
            if (++running > 1)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --running;
        };
        ModelSpec first{s("o/m"), s("v1"), {s("a.bin")}, s("/m")};
        ModelSpec second{s("o/m"), s("v1"), {s("w/")}, s("/m/")};
        std::thread other([&] { f.store.download(first); });
        f.store.download(second);
        other.join();
        EXPECT_FALSE(overlapped);
        EXPECT_TRUE(f.store.isDownloaded(first) || f.store.isDownloaded(second));
        EXPECT_TRUE(f.fs->exists(s("/m/a.bin")));
        EXPECT_TRUE(f.fs->exists(s("/m/w/b.bin")));
    }
    // A caller waiting for another's run at the folder ends at its stop; the
    // run goes on, and each file goes to the transport with its listed size.
    {
        StoreFixture f;
        f.serve(s("a.bin"), QByteArray(10, 'a'));
        f.serve(s("w/b.bin"), QByteArray(30, 'b'));
        std::promise<void> inside, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first{true};
        f.hub->duringDownload = [&] {
            if (!first.exchange(false))
                return;
            inside.set_value();
            released.wait();
        };
        ModelSpec running{s("o/m"), s("v1"), {s("a.bin")}, s("/m")};
        ModelSpec waiting{s("o/m"), s("v1"), {s("w/")}, s("/m")};
        std::thread other([&] { f.store.download(running); });
        inside.get_future().wait();
        std::stop_source stop;
        std::thread stopper([&] { stop.request_stop(); });
        EXPECT_EQ(thrownText([&] { f.store.download(waiting, {}, stop.get_token()); }), s("waiting for /m: stopped"));
        stopper.join();
        release.set_value();
        other.join();
        EXPECT_TRUE(f.store.isDownloaded(running));
        EXPECT_EQ(f.hub->sizes, (QList<std::optional<int64_t>>{10}));
    }
}

TEST(ModelStore, HubEndpointOverride) {
    const QByteArray before = qgetenv("FHL_MODEL_HUB_ENDPOINT");
    qunsetenv("FHL_MODEL_HUB_ENDPOINT");
    // whisper.cpp's models and every other public repository live there.
    const QString standard = ModelStore::defaultEndpoint();
    EXPECT_EQ(standard, s("https://huggingface.co"));
    const struct {
        const char* value;
        QString endpoint;
    } cases[] = {
        {"https://mirror.example/", s("https://mirror.example")},
        {"http://127.0.0.1:8080", s("http://127.0.0.1:8080")},
        {"http://mirror.example", standard},
        {"file:///tmp/hub", standard},
        {"", standard},
    };
    for (const auto& c : cases) {
        qputenv("FHL_MODEL_HUB_ENDPOINT", c.value);
        EXPECT_EQ(ModelStore::platformDefault(s("/tmp/x")).endpoint(), c.endpoint) << c.value;
    }
    qputenv("FHL_MODEL_HUB_ENDPOINT", before);
}
