#include "LoadedModel.h"
#include "LoopbackHttpServer.h"
#include "SHA256.h"
#include "SessionFactory.h"
#include "TextLiterals.h"
#include "TinyModel.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Serves a folder as fen-heron-labs/tiny at v1.0.0: the listing with oids,
// then every file once.
void serveFolder(LoopbackHttpServer& hub, const QString& root) {
    QJsonArray tree;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray body = file.readAll();
        tree.append(QJsonObject{{s("type"), s("file")},
                                {s("path"), relative},
                                {s("size"), qint64(body.size())},
                                {s("lfs"), QJsonObject{{s("oid"), SHA256::hexDigest(body)}}}});
        hub.enqueue(s("/fen-heron-labs/tiny/resolve/v1.0.0/") + relative, LoopbackHttpServer::Reply::text(body));
    }
    hub.enqueue(s("/api/models/fen-heron-labs/tiny/tree/v1.0.0"),
                LoopbackHttpServer::Reply::json(QJsonDocument(tree).toJson()));
}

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
        LoopbackHttpServer hub;
        serveFolder(hub, repository.path());
        qputenv("FHL_MODEL_HUB_ENDPOINT", hub.url().toString().toUtf8());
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
