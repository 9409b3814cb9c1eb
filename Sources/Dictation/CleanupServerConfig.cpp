#include "CleanupServerConfig.h"

#include "QuilloryConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString CleanupServerConfig::baseURL() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }

QStringList CleanupServerConfig::arguments(const QString& model, int port, const QString& alias, int ngl, int ctx,
                                           int ngramN, int ngramM) {
    return {QStringLiteral("-m"),
            model,
            QStringLiteral("--host"),
            QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"),
            QString::number(port),
            QStringLiteral("-ngl"),
            QString::number(ngl),
            QStringLiteral("-c"),
            QString::number(ctx),
            QStringLiteral("--jinja"),
            QStringLiteral("--alias"),
            alias,
            QStringLiteral("--reasoning"),
            QStringLiteral("off"),
            QStringLiteral("--reasoning-budget"),
            QStringLiteral("0"),
            QStringLiteral("--spec-type"),
            QStringLiteral("ngram-simple"),
            QStringLiteral("--spec-ngram-simple-size-n"),
            QString::number(ngramN),
            QStringLiteral("--spec-ngram-simple-size-m"),
            QString::number(ngramM)};
}

static bool cleanupIsExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

bool CleanupServerConfig::binaryExists() const { return cleanupIsExecutableFile(binary); }
bool CleanupServerConfig::modelExists() const { return QFileInfo(model).isFile(); }

QString CleanupServerConfig::defaultModelPath() {
    return QDir(QuilloryConfig::dir()).filePath(QStringLiteral("models/qwen-qwen3-0.6b-r8-q8_0.gguf"));
}

QString CleanupServerConfig::bundledBinary() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/quillory/llama-server"));
}

QStringList CleanupServerConfig::fallbackBinaries() {
    return {QStringLiteral("/usr/local/bin/llama-server"), QStringLiteral("/usr/bin/llama-server")};
}

QString CleanupServerConfig::resolveBinary(const QString& bundled, const QStringList& fallbacks,
                                           const std::function<bool(const QString&)>& exists) {
    for (const QString& path : fallbacks + QStringList{bundled})
        if (exists(path)) return path;
    return bundled;
}

QString CleanupServerConfig::defaultBinary() {
    return resolveBinary(bundledBinary(), fallbackBinaries(), cleanupIsExecutableFile);
}

CleanupServerConfig CleanupServerConfig::fromDefaults(const Settings& defaults) {
    CleanupServerConfig config;
    const qint64 port = defaults.integer(QStringLiteral("cleanupServerPort")).value_or(0);
    config.port = port < 1 || port > 65535 ? defaultPort : int(port);
    config.binary = defaults.string(QStringLiteral("cleanupServerBinary")).value_or(defaultBinary());
    config.model = defaults.string(QStringLiteral("cleanupModelPath")).value_or(defaultModelPath());
    return config;
}

namespace CleanupModelSource {

State currentState() {
    return QFileInfo(CleanupServerConfig::defaultModelPath()).isFile() ? State::Installed : State::Unavailable;
}

QString line(State state) {
    switch (state) {
    case State::Installed: return QStringLiteral("installed");
    case State::NotDownloaded: return QStringLiteral("not downloaded yet");
    case State::Unavailable: return QStringLiteral("cleanup model not available in this build");
    }
    return {};
}

}  // namespace CleanupModelSource
