#include "SpeechServerConfig.h"

#include "AIEngineError.h"
#include "ASREngineChoice.h"
#include "QuilloryConfig.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

SpeechServerConfig SpeechServerConfig::fromSettings(const QString& name, const QString& model,
                                                    const Settings& settings, const QString& defaultProgram) {
    SpeechServerConfig config;
    config.name = name;
    config.model = model;
    const qint64 port = settings.integer(config.settingsKey(QStringLiteral("port"))).value_or(0);
    config.port = port > 0 && port < 65536 ? static_cast<quint16>(port) : 0;

    QString program = settings.nonEmptyString(config.settingsKey(QStringLiteral("program"))).value_or(defaultProgram);
    if (!program.isEmpty() && !program.contains(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
    config.program = program;

    if (const auto file = settings.nonEmptyString(config.settingsKey(QStringLiteral("model")))) {
        config.modelFile = *file;
    } else {
        // The folder's model file: the first plain file by name.
        const QFileInfoList files = QDir(config.folder()).entryInfoList(QDir::Files, QDir::Name);
        if (!files.isEmpty()) config.modelFile = files.first().absoluteFilePath();
    }

    const std::optional<QVariant> arguments = settings.object(config.settingsKey(QStringLiteral("arguments")));
    if (arguments && arguments->typeId() == QMetaType::QStringList)
        config.arguments = arguments->toStringList();
    else if (arguments && arguments->typeId() == QMetaType::QString && !arguments->toString().trimmed().isEmpty())
        config.arguments = arguments->toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    else
        config.arguments = defaultArguments();
    return config;
}

QString SpeechServerConfig::modelCacheDir() { return QuilloryConfig::dir() + QStringLiteral("/speech-models"); }

QString SpeechServerConfig::folder() const { return modelCacheDir() + QLatin1Char('/') + name; }

QString SpeechServerConfig::settingsKey(const QString& field) const {
    return QStringLiteral("speechServers/") + name + QLatin1Char('/') + field;
}

QStringList SpeechServerConfig::defaultArguments() {
    return {QStringLiteral("-m"), QStringLiteral("{model}"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
            QStringLiteral("--port"), QStringLiteral("{port}"), QStringLiteral("--inference-path"), inferencePath(),
            QStringLiteral("-l"), QStringLiteral("auto")};
}

bool SpeechServerConfig::isCached() const { return port != 0 || (!modelFile.isEmpty() && QFileInfo(modelFile).isFile()); }

std::optional<ServerSupervisor::Launch> SpeechServerConfig::launch() const {
    if (program.isEmpty() || !QFileInfo(program).isExecutable() || modelFile.isEmpty() || !QFileInfo(modelFile).isFile())
        return std::nullopt;
    QStringList filled;
    for (const QString& argument : arguments) filled << QString(argument).replace(QStringLiteral("{model}"), modelFile);
    return ServerSupervisor::Launch{program, filled, logPath()};
}

QString SpeechServerConfig::logPath() const {
    return QuilloryConfig::dir() + QStringLiteral("/speech-server-") + name + QStringLiteral(".log");
}

bool SpeechServerConfig::isNoServer(const std::exception& error) {
    const auto* engine = dynamic_cast<const AIEngineError*>(&error);
    return engine && engine->kind() == AIEngineError::Kind::NotConfigured &&
           engine->detail().startsWith(QStringLiteral("no speech server for the model "));
}

QString SpeechServerConfig::setupDigest(const Settings& settings) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& key : settings.keysUnder(QStringLiteral("speechServers"))) {
        const QVariant value = settings.object(key).value_or(QVariant());
        digest.addData((key + QLatin1Char('=') +
                        (value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(' ')) : value.toString()) +
                        QLatin1Char('\n'))
                           .toUtf8());
    }
    QDirIterator files(modelCacheDir(), QDir::Files, QDirIterator::Subdirectories);
    QStringList cached;
    while (files.hasNext()) {
        files.next();
        cached << files.filePath() + QLatin1Char(' ') + QString::number(files.fileInfo().size());
    }
    cached.sort();
    digest.addData(cached.join(QLatin1Char('\n')).toUtf8());
    digest.addData(("\n" + QStandardPaths::findExecutable(QStringLiteral("whisper-server"))).toUtf8());
    // Only the cloud choice and a hub of the owner's are added, so a setup
    // without them keeps the digest it had before they counted.
    const Env env = Env::process();
    if (ASREngineChoice::call(env, settings) == ASREngineChoice::Scribe)
        digest.addData(QByteArrayLiteral("\ncalls: ") + ASREngineChoice::rawValue(ASREngineChoice::Scribe).toUtf8());
    const QString hub = settings.nonEmptyString(QStringLiteral("speechModelHub")).value_or(QString());
    const QString hubVariable = env.value(QStringLiteral("FHL_MODEL_HUB_ENDPOINT")).value_or(QString());
    if (!hub.isEmpty() || !hubVariable.isEmpty())
        digest.addData((QStringLiteral("\nhub: ") + hub + QLatin1Char(' ') + hubVariable).toUtf8());
    return QString::fromLatin1(digest.result().toHex());
}

QString SpeechServerConfig::notConfiguredDetail(const QString& why) const {
    return QStringLiteral("no speech server for the model \"%1\": %2. Set \"%3\" to the port of a running server, "
                          "or \"%4\" to a server program and put the model file in %5 (or set \"%6\")")
        .arg(model, why, settingsKey(QStringLiteral("port")), settingsKey(QStringLiteral("program")), folder(),
             settingsKey(QStringLiteral("model")));
}
