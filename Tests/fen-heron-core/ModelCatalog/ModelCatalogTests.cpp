#include "HostPlatform.h"
#include "LoadedModel.h"
#include "LoopbackHttpServer.h"
#include "ModelDeclaration.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

ModelDeclaration tinyDeclaration() {
    return ModelDeclaration{s("tiny"), s("Tiny"), s("v1.0.0"), s("0.1.0"), s("A tiny test model."),
                            {{ModelPlatform::linux, {s("config.json")}}}, {}, OSFloor::packageFloor(),
                            [](ModelPlatform platform) { return ModelPlatforms::rawValue(platform) + s(".bin"); }};
}

// Serves config.json of fen-heron-labs/tiny at v1.0.0 once.
void serveTiny(LoopbackHttpServer& hub) {
    hub.enqueue(s("/api/models/fen-heron-labs/tiny/tree/v1.0.0"),
                LoopbackHttpServer::Reply::json(R"([{"type":"file","path":"config.json","size":11,)"
                                                  R"("lfs":{"oid":"9414cb6dbb9223ed9b4d6fc337d0b312d3448820e447c4842b0625dfb3aea2ca","size":11}}])"));
    hub.enqueue(s("/fen-heron-labs/tiny/resolve/v1.0.0/config.json"), LoopbackHttpServer::Reply::text("{\"dim\": 42}"));
}

}  // namespace

TEST(ModelDeclaration, DerivedValues) {
    ModelDeclaration declaration = tinyDeclaration();
    declaration.id = s("glossel");
    EXPECT_EQ(declaration.repo(), s("fen-heron-labs/glossel"));
    EXPECT_TRUE(declaration.distribution().runtimeFiles.empty());
    EXPECT_EQ(declaration.osFloor, OSFloor::packageFloor());
    EXPECT_EQ(declaration.sdkInfo(), (SDKInfo{s("Tiny"), s("0.1.0")}));
    EXPECT_EQ(declaration.artifact(), s("linux.bin"));
    EXPECT_TRUE(declaration.supports(ModelPlatform::linux));
    declaration.runtimeFiles = {{ModelRuntime::coreML, {s("m.mlmodelc/")}}};
    EXPECT_FALSE(declaration.supports(ModelPlatform::apple));
}

TEST(OSFloor, MetOnLinuxAndAgainstAnEmulatedMacOS) {
    for (const OSFloor* floor : {&OSFloor::packageFloor(), &OSFloor::multifunction(), &OSFloor::mlx()})
        EXPECT_EQ(floor->unmetReason(s("x")), std::nullopt);
    HostPlatform::emulateMacOS(14);
    EXPECT_FALSE(OSFloor::multifunction().isSatisfiedHere());
    EXPECT_EQ(OSFloor::multifunction().unmetReason(s("Multifunction models")),
              s("Multifunction models needs iOS 18 / macOS 15 / tvOS 18 / visionOS 2 / watchOS 11; this system is "
                "older"));
    EXPECT_TRUE(OSFloor::mlx().isSatisfiedHere());
    EXPECT_EQ(OSFloor::packageFloor().unmetReason(s("x")), std::nullopt);
    HostPlatform::emulateMacOS(12);
    EXPECT_EQ(OSFloor::packageFloor().unmetReason(s("The package")),
              s("The package needs iOS 16 / macOS 13 / tvOS 16 / visionOS 1 / watchOS 9; this system is older"));
    HostPlatform::emulateMacOS(std::nullopt);
}

TEST(LoadedModel, DecodesTheOverallFraction) {
    const struct {
        double overall;
        ModelLoadProgress progress;
    } cases[] = {{0, {ModelLoadPhase::downloading, 0}},
                 {0.25, {ModelLoadPhase::downloading, 0.5}},
                 {0.5, {ModelLoadPhase::preparing, 0}},
                 {0.75, {ModelLoadPhase::preparing, 0.5}},
                 {1.0, {ModelLoadPhase::preparing, 1.0}}};
    for (const auto& c : cases)
        EXPECT_EQ(ModelLoadProgress::decode(c.overall), c.progress) << c.overall;
}

TEST(LoadedModel, OneLoadSharedAndFailuresForgotten) {
    std::atomic<int> builds{0};
    std::atomic<bool> failNext{true};
    LoadedModel<int> model([&] {
        ++builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (failNext.exchange(false))
            throw std::runtime_error("first build fails");
        return 7;
    });
    EXPECT_THROW(model.value(), std::runtime_error);
    int first = 0;
    std::thread other([&] { first = model.value(); });
    const int second = model.value();
    other.join();
    EXPECT_EQ(first, 7);
    EXPECT_EQ(second, 7);
    EXPECT_EQ(builds, 2);
    EXPECT_TRUE(model.isDownloaded());

    QList<ModelLoadProgress> seen;
    model.load([&](const ModelLoadProgress& p) { seen.append(p); });
    EXPECT_EQ(seen.last(), (ModelLoadProgress{ModelLoadPhase::preparing, 1.0}));
    EXPECT_EQ(RuntimeFallbacks::key(tinyDeclaration().distribution(), std::nullopt), s("fen-heron-labs/tiny@v1.0.0@"));
}

TEST(LoadedModel, HandPlacedFilesReportBothPhases) {
    QTemporaryDir folder;
    QFile config(folder.path() + s("/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("{}");
    config.close();
    LoadedModel<QString> model(tinyDeclaration(), folder.path(), folder.path(),
                               [](const StoredModel& stored) { return stored.readString(s("config.json")); });
    EXPECT_TRUE(model.isDownloaded());
    QList<ModelLoadProgress> seen;
    model.load([&](const ModelLoadProgress& p) { seen.append(p); });
    ASSERT_GE(seen.size(), 2);
    EXPECT_LE(seen.size(), 3);
    EXPECT_EQ(seen.first(), (ModelLoadProgress{ModelLoadPhase::downloading, 0}));
    EXPECT_EQ(seen.last(), (ModelLoadProgress{ModelLoadPhase::preparing, 1.0}));
    EXPECT_EQ(model.value(), s("{}"));

    LoadedModel<QString> fresh(tinyDeclaration(), folder.path(), folder.path(),
                               [](const StoredModel& stored) { return stored.readString(s("config.json")); });
    QList<double> fractions;
    fresh.download([&](double f) { fractions.append(f); });
    EXPECT_EQ(fractions.first(), 0.0);
    EXPECT_EQ(fractions.last(), 1.0);
}

TEST(LoadedModel, DownloadsFromTheHubThenLoadsOffline) {
    QTemporaryDir cacheRoot;
    const auto build = [](const StoredModel& stored) { return stored.readString(s("config.json")); };
    {
        LoopbackHttpServer hub;
        serveTiny(hub);
        qputenv("FHL_MODEL_HUB_ENDPOINT", hub.url().toString().toUtf8());
        LoadedModel<QString> model(tinyDeclaration(), std::nullopt, cacheRoot.path(), build);
        EXPECT_FALSE(model.isDownloaded());
        QList<ModelLoadProgress> seen;
        model.load([&](const ModelLoadProgress& p) { seen.append(p); });
        EXPECT_EQ(seen.first(), (ModelLoadProgress{ModelLoadPhase::downloading, 0}));
        EXPECT_EQ(seen.last(), (ModelLoadProgress{ModelLoadPhase::preparing, 1.0}));
        EXPECT_EQ(model.value(), s("{\"dim\": 42}"));
        EXPECT_TRUE(model.isDownloaded());
        EXPECT_EQ(hub.requestCount(), 2);
    }
    LoadedModel<QString> again(tinyDeclaration(), std::nullopt, cacheRoot.path(), build);
    EXPECT_EQ(again.value(), s("{\"dim\": 42}"));
    qunsetenv("FHL_MODEL_HUB_ENDPOINT");
}
