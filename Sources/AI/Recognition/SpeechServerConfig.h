#pragma once

#include "ServerSupervisor.h"
#include "Settings.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// Where the local speech server of one model lives and how to start it. Each
// model has a folder in the model cache ("speech-models" in the
// configuration folder) holding its model file, and settings under
// "speechServers/<folder>/": "port", "program", "model" (the model file) and
// "arguments" ("{model}" and "{port}" are filled in).
struct SpeechServerConfig {
    QString name;       // the model's folder: "openai_whisper-base", "parakeet-tdt-0.6b-v3"
    QString model;      // the model name sent with each request
    quint16 port = 0;   // 0: none set
    QString program;    // a path, or empty
    QString modelFile;  // a path, or empty
    QStringList arguments;

    bool operator==(const SpeechServerConfig&) const = default;

    // Reads the settings of the model `name`; `defaultProgram` (a name looked
    // up on PATH, or empty) serves when "program" is not set.
    static SpeechServerConfig fromSettings(const QString& name, const QString& model, const Settings& settings,
                                           const QString& defaultProgram);

    static QString modelCacheDir();
    QString folder() const;
    QString settingsKey(const QString& field) const;
    // whisper.cpp's server: "-m {model} --host 127.0.0.1 --port {port}
    // --inference-path /v1/audio/transcriptions -l auto".
    static QStringList defaultArguments();
    static QString inferencePath() { return QStringLiteral("/v1/audio/transcriptions"); }

    // The model file is there, or a port is set: a load need not download.
    bool isCached() const;
    // How to start an own server: needs a program and a model file.
    std::optional<ServerSupervisor::Launch> launch() const;
    QString logPath() const;
    // The sentence naming the model and its settings, for a load that cannot
    // reach a server.
    QString notConfiguredDetail(const QString& why) const;
    // Whether `error` is that sentence's error: no server for a model.
    static bool isNoServer(const std::exception& error);
    // A digest of everything that decides whether a speech server can be
    // had: the "speechServers" settings, the files in the model cache, the
    // server program on PATH, the engine calls use and the model hub. It
    // changes when the owner sets one up.
    static QString setupDigest(const Settings& settings);
};
