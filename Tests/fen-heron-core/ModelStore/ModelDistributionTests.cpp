#include "HostPlatform.h"
#include "LoopbackHttpServer.h"
#include "ModelDistribution.h"
#include "ModelStoreError.h"
#include "SHA256.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ModelDistribution, PlatformsAndRuntimes) {
    const struct {
        const char* path;
        std::optional<ModelRuntime> runtime;
    } paths[] = {
        {"a/b/m.mlpackage/", ModelRuntime::coreML}, {"m.mlmodelc", ModelRuntime::coreML},
        {"x/m.aimodel", ModelRuntime::coreAI},      {"m.tflite", ModelRuntime::liteRT},
        {"m.TFLITE", std::nullopt},                 {"m.onnx", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& p : paths)
        EXPECT_EQ(ModelRuntimes::inferred(s(p.path)), p.runtime) << p.path;
    EXPECT_EQ(ModelPlatforms::fromRawValue(s("linux")), ModelPlatform::linux);
    EXPECT_EQ(ModelPlatforms::fromRawValue(s("Apple")), std::nullopt);
    EXPECT_EQ(ModelRuntimes::fromRawValue(s("coreml")), ModelRuntime::coreML);
    EXPECT_EQ(ModelRuntimes::fromRawValue(s("coreML")), std::nullopt);

    EXPECT_EQ(ModelPlatforms::current(), ModelPlatform::linux);
    HostPlatform::emulateMacOS(14);
    EXPECT_EQ(ModelPlatforms::current(), ModelPlatform::apple);
    HostPlatform::emulateMacOS(std::nullopt);
    EXPECT_EQ(ModelPlatforms::current(), ModelPlatform::linux);
}

TEST(ModelDistribution, FileChoice) {
    const QStringList linuxFiles{s("m.mlmodelc/")};
    const QStringList coreMLFiles{s("ml/m.mlmodelc/")};
    const struct {
        const char* what;
        ModelDistribution distribution;
        std::optional<QStringList> files;
    } cases[] = {
        {"platform list", {s("o/m"), s("v1"), {{ModelPlatform::linux, linuxFiles}}, {}}, linuxFiles},
        {"runtime list first",
         {s("o/m"), s("v1"), {{ModelPlatform::linux, linuxFiles}}, {{ModelRuntime::coreML, coreMLFiles}}},
         coreMLFiles},
        {"other runtime ignored",
         {s("o/m"), s("v1"), {{ModelPlatform::linux, linuxFiles}}, {{ModelRuntime::coreAI, coreMLFiles}}},
         linuxFiles},
        {"other platform only", {s("o/m"), s("v1"), {{ModelPlatform::android, linuxFiles}}, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.distribution.currentFiles(), c.files) << c.what;
        EXPECT_EQ(c.distribution.currentRuntime(), ModelRuntime::coreML) << c.what;
        EXPECT_FALSE(c.distribution.hasFallback()) << c.what;
        EXPECT_TRUE(c.distribution.platformDefault().runtimeFiles.empty()) << c.what;
        EXPECT_EQ(c.distribution.platformDefault().files, c.distribution.files) << c.what;
    }
}

TEST(ModelDistribution, HandPlacedFilesAndTheStore) {
    QTemporaryDir folder;
    QTemporaryDir cacheRoot;
    const ModelDistribution distribution{s("o/m"), s("v1"), {{ModelPlatform::linux, {s("m.bin")}}}, {}};
    QFile placed(folder.path() + s("/m.bin"));
    ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
    placed.write("weights");
    placed.close();

    // Placed by hand: used as it is, no hub, no progress.
    int reports = 0;
    qputenv("FHL_MODEL_HUB_ENDPOINT", "http://127.0.0.1:9");
    EXPECT_EQ(distribution.resolve(folder.path(), cacheRoot.path(), [&](const DownloadProgress&) { ++reports; })
                  .rootPath(),
              folder.path());
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(distribution.isAvailable(folder.path(), cacheRoot.path()));
    EXPECT_FALSE(distribution.isInstalled(folder.path(), cacheRoot.path()));

    // A folder the store manages goes through the store, which asks the hub.
    const QByteArray listing = R"([{"type":"file","path":"m.bin","size":7,"lfs":{"oid":")" +
                               SHA256::hexDigest("WEIGHTS").toLatin1() + R"(","size":7}}])";
    LoopbackHttpServer hub;
    qputenv("FHL_MODEL_HUB_ENDPOINT", hub.url().toString().toUtf8());
    QDir(folder.path()).mkpath(s(".fhl-meta"));
    hub.enqueue(s("/api/models/o/m/tree/v1"),
                LoopbackHttpServer::Reply::json(listing));
    hub.enqueue(s("/o/m/resolve/v1/m.bin"), LoopbackHttpServer::Reply::text("WEIGHTS"));
    EXPECT_EQ(distribution.resolve(folder.path(), cacheRoot.path()).read(s("m.bin")), QByteArray("WEIGHTS"));
    EXPECT_EQ(hub.requestCount(), 2);
    EXPECT_TRUE(distribution.isInstalled(folder.path(), cacheRoot.path()));

    // Into the cache root, then listed there.
    hub.enqueue(s("/api/models/o/m/tree/v1"),
                LoopbackHttpServer::Reply::json(listing));
    hub.enqueue(s("/o/m/resolve/v1/m.bin"), LoopbackHttpServer::Reply::text("WEIGHTS"));
    distribution.install(std::nullopt, cacheRoot.path());
    EXPECT_EQ(distribution.installedModels(cacheRoot.path()),
              QStringList{cacheRoot.path() + s("/fen-heron-models/o/m/v1")});
    EXPECT_EQ(distribution.downloadedRevisions(RevisionRequirement::from(s("1.0.0")), cacheRoot.path()),
              QStringList{s("v1")});
    EXPECT_TRUE(distribution.downloadedRevisions(RevisionRequirement::from(s("2.0.0")), cacheRoot.path()).isEmpty());
    qunsetenv("FHL_MODEL_HUB_ENDPOINT");

    EXPECT_EQ(distribution.resolving(RevisionRequirement::exact(s("v9")), cacheRoot.path()).revision, s("v9"));
}

TEST(ModelDistribution, UnsupportedPlatform) {
    const ModelDistribution androidOnly{s("o/m"), s("v1"), {{ModelPlatform::android, {s("m.tflite")}}}, {}};
    QTemporaryDir folder;
    EXPECT_EQ(thrownText([&] { androidOnly.resolve(folder.path(), folder.path()); }),
              s("model does not support linux"));
    EXPECT_EQ(thrownText([&] { androidOnly.load(folder.path()); }), s("model does not support linux"));
    EXPECT_FALSE(androidOnly.isAvailable(folder.path(), folder.path()));
    HostPlatform::emulateMacOS(15);
    EXPECT_EQ(thrownText([&] { androidOnly.load(folder.path()); }), s("model does not support apple"));
    HostPlatform::emulateMacOS(std::nullopt);
}
