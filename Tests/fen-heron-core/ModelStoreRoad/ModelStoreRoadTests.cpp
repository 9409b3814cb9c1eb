#include "LoadedModel.h"
#include "FakeModelHub.h"
#include "SessionFactory.h"
#include "TextLiterals.h"
#include "TinyModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const ModelDeclaration tinyModel{s("tiny"), s("Tiny"), s("v1.0.0"), s("0.1.0"), s("A tiny test model."),
                                 {{ModelPlatform::linux, {s("tiny.mlmodelc/"), s("config.json")}}}};

std::vector<float> runOnce(const std::shared_ptr<InferenceSession>& session) {
    const QList<Tensor> out = session->run({{s("x"), Tensor::fromFloat32({1, -2}, {1, 2})},
                                            {s("v"), Tensor::fromFloat32({1}, {1})}},
                                           {s("y")});
    if (out.isEmpty())
        return {};
    return out.first().float32Values().value_or(std::vector<float>{});
}

}  // namespace

TEST(ModelStoreRoad, FromTheHubToARunAndAgainOffline) {
    QTemporaryDir repository;
    writeTinyModel(repository.path() + s("/tiny.mlmodelc"));
    QFile config(repository.path() + s("/config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("{\"name\": \"tiny\"}");
    config.close();

    QTemporaryDir cacheRoot;
    const auto open = [](const StoredModel& stored) {
        return inferenceSession(stored, s("tiny.mlmodelc"), ComputeUnits::cpuOnly, std::nullopt,
                                SDKInfo{s("Tiny"), s("0.1.0")});
    };
    {
        FakeModelHub hub(s("fen-heron-labs/tiny"), s("v1.0.0"), repository.path());
        qputenv("FHL_MODEL_HUB_ENDPOINT", hub.endpoint().toUtf8());
        LoadedModel<std::shared_ptr<InferenceSession>> model(tinyModel, std::nullopt, cacheRoot.path(), open);
        QList<ModelLoadProgress> seen;
        model.load([&](const ModelLoadProgress& p) { seen.append(p); });
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first(), (ModelLoadProgress{ModelLoadPhase::downloading, 0}));
        EXPECT_EQ(seen.last(), (ModelLoadProgress{ModelLoadPhase::preparing, 1.0}));
        EXPECT_EQ(runOnce(model.value()), (std::vector<float>{5.25f, -0.5f}));
    }
    // The hub is gone: a new loaded model finds the verified folder.
    LoadedModel<std::shared_ptr<InferenceSession>> again(tinyModel, std::nullopt, cacheRoot.path(), open);
    EXPECT_TRUE(again.isDownloaded());
    EXPECT_EQ(runOnce(again.value()), (std::vector<float>{5.25f, -0.5f}));
    qunsetenv("FHL_MODEL_HUB_ENDPOINT");
}
