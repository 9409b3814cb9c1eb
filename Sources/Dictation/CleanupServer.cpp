#include "CleanupServer.h"

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "LaunchMode.h"
#include "ListenerOwner.h"
#include "Log.h"
#include "LoopbackHttp.h"
#include "QuilloryConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

CleanupServer::CleanupServer(CleanupServerConfig config) : CleanupServer(std::move(config), Options()) {}

CleanupServer::CleanupServer(CleanupServerConfig config, Options options)
    : m_config(std::move(config)), m_options(std::move(options)) {
    ServerSupervisor::Options o;
    o.name = QStringLiteral("cleanup server");
    o.port = quint16(m_config.port);
    QStringList arguments = CleanupServerConfig::arguments(m_config.model, 0, m_config.alias);
    arguments[5] = QStringLiteral("{port}");
    AtomicFile::makeFolders(QuilloryConfig::dir());
    o.launch = ServerSupervisor::Launch{m_config.binary, arguments,
                                        QDir(QuilloryConfig::dir()).filePath(QStringLiteral("llama-server.log"))};
    const QString alias = m_config.alias;
    o.probe = [alias](quint16 port, std::stop_token stop) { return servesAlias(port, alias, stop); };
    o.probeWhat = QStringLiteral("/health");
    o.modelName = QFileInfo(m_config.model).fileName();
    o.givenUpTail = QStringLiteral(" Dictation continues with raw text.");
    o.readinessWait = m_options.readinessWait;
    o.stopGrace = m_options.stopGrace;
    o.clock = m_options.clock;
    if (m_options.restartDelay) o.restartDelay = m_options.restartDelay;
    const QString modelName = o.modelName;
    o.onStarted = [modelName](qint64 pid, quint16 port) {
        CaptureJournal::append(QStringLiteral("cleanup-server-start"),
                               {{QStringLiteral("pid"), pid}, {QStringLiteral("model"), modelName},
                                {QStringLiteral("port"), int(port)}});
    };
    o.onExit = [](ServerChild::Exit exit, bool restart) {
        CaptureJournal::append(QStringLiteral("cleanup-server-exit"),
                               {{QStringLiteral("status"), exit.code}, {QStringLiteral("restart"), restart}});
    };
    m_supervisor = std::make_unique<ServerSupervisor>(std::move(o));
}

CleanupServer::~CleanupServer() = default;

CleanupServer& CleanupServer::shared() {
    // Lives to the end: the quit routine stops its child explicitly.
    static CleanupServer* server = new CleanupServer(CleanupServerConfig::fromDefaults(Settings::standard()));
    return *server;
}

bool CleanupServer::health(quint16 port, std::stop_token stop) {
    try {
        return LoopbackHttp::send(port, {"GET", "/health", {}, {}, std::chrono::milliseconds(1000)}, stop).status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

bool CleanupServer::servesAlias(quint16 port, const QString& alias, std::stop_token stop) {
    if (!health(port, stop)) return false;
    try {
        const LoopbackHttp::Response models =
            LoopbackHttp::send(port, {"GET", "/v1/models", {}, {}, std::chrono::milliseconds(1000)}, stop);
        if (models.status != 200) return false;
        const QJsonArray data = QJsonDocument::fromJson(models.body).object().value(QStringLiteral("data")).toArray();
        for (const QJsonValue& entry : data)
            if (entry.toObject().value(QStringLiteral("id")).toString() == alias) return true;
    } catch (const std::exception&) {
    }
    return false;
}

bool CleanupServer::mayLaunch() {
    // Something already on the port is the supervisor's to judge (adopt or
    // refuse); only a launch needs the program and the model.
    if (ListenerOwner::check(quint16(m_config.port)) != ListenerOwner::Verdict::NoListener) return true;
    if (m_supervisor->childPid() != 0) return true;
    if (!m_config.binaryExists()) {
        Log::line(QStringLiteral("cleanup server not started, no executable at %1. The bundled llama-server ships at "
                                 "%2; this copy of the app is incomplete, or cleanupServerBinary points elsewhere.")
                      .arg(m_config.binary, CleanupServerConfig::bundledBinary()));
        return false;
    }
    if (!m_config.modelExists()) {
        Log::line(QStringLiteral("cleanup server not started, no model at %1 (%2).")
                      .arg(m_config.model, CleanupModelSource::line(CleanupModelSource::currentState())));
        return false;
    }
    return true;
}

void CleanupServer::ensureRunning() {
    if (m_options.skipInTestRun && LaunchMode::isTestRun()) return;
    if (m_supervisor->childPid() != 0) return;
    if (!mayLaunch()) return;
    m_supervisor->ensureRunning();
}

bool CleanupServer::ensureReady(std::stop_token stop) {
    if (m_options.skipInTestRun && LaunchMode::isTestRun()) return false;
    if (!mayLaunch()) return false;
    return m_supervisor->ensureReady(stop).ready();
}

void CleanupServer::stop() {
    m_supervisor->stop();
    std::lock_guard lock(m_verifiedMutex);
    m_verified.reset();
}

std::optional<quint16> CleanupServer::portForText() {
    const quint16 port = m_supervisor->port();
    const qint64 pid = m_supervisor->childPid();
    if (port == 0 || (pid == 0 && !m_supervisor->isAdopted())) return std::nullopt;
    if (!m_supervisor->trustedNow()) {
        Log::line(QStringLiteral("cleanup server on port %1 is not ours any more; nothing sent").arg(port));
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_verifiedMutex);
        if (m_verified && *m_verified == std::make_pair(pid, port)) return port;
    }
    if (!servesAlias(port, m_config.alias)) {
        Log::line(QStringLiteral("cleanup server on port %1 does not serve %2; nothing sent").arg(port).arg(m_config.alias));
        return std::nullopt;
    }
    std::lock_guard lock(m_verifiedMutex);
    m_verified = std::make_pair(pid, port);
    return port;
}
