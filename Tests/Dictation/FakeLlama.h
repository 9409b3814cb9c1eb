#pragma once

#include "CleanupServer.h"
#include "ReservedPort.h"
#include "ServiceProcess.h"
#include "TextLiterals.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// The fake llama-server with a script, on a free port.
struct FakeLlama {
    QTemporaryDir dir;
    QString model;
    CleanupServerConfig config;
    explicit FakeLlama(const QJsonObject& script) {
        model = dir.filePath(s("model.json"));
        QFile f(model);
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(script).toJson());
        f.close();
        config = {s(QUILLORY_FAKE_LLAMA_SERVER), model, ReservedPort::take(), s("q06-r8")};
    }
    QList<QJsonArray> launches() const {
        QList<QJsonArray> list;
        QFile f(model + s(".args"));
        if (!f.open(QIODevice::ReadOnly)) return list;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) list << QJsonDocument::fromJson(line).array();
        return list;
    }
    // The chat requests it received, in order.
    QList<QJsonObject> requests() const {
        QList<QJsonObject> list;
        QFile f(model + s(".log"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty()) list << QJsonDocument::fromJson(line).object();
        return list;
    }
    // The same program started by someone else on the port.
    std::unique_ptr<ServiceProcess> startByHand() const {
        return std::make_unique<ServiceProcess>(config.binary, CleanupServerConfig::arguments(model, config.port, s("q06-r8")));
    }
};

