#include "OllamaRuntime.h"

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "LaunchMode.h"
#include "ListenerOwner.h"
#include "Log.h"
#include "LoopbackHttp.h"
#include "OllamaServer.h"
#include "QuilloryConfig.h"
#include "ServerSupervisor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>

#include <condition_variable>

OllamaRuntime::OllamaRuntime(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    qRegisterMetaType<OllamaRuntimeMode>();
    m_supervisor = makeSupervisor();
}

OllamaRuntime::~OllamaRuntime() {
    m_resolving = {};
    m_supervisor.reset();
    std::lock_guard lock(m_watchMutex);
    m_relaunchWatch = {};
}

void OllamaRuntime::watchRelaunch() {
    std::lock_guard lock(m_watchMutex);
    m_relaunchWatch = std::jthread([this](std::stop_token stop) {
        std::mutex sleepMutex;
        std::condition_variable_any sleeper;
        std::unique_lock sleepLock(sleepMutex);
        // The probe clears the flag when the relaunch answers; a crash restarts the watch.
        if (sleeper.wait_for(sleepLock, stop, m_options.readinessWait + std::chrono::milliseconds(500),
                             [this] { return !m_relaunching; }) ||
            stop.stop_requested())
            return;
        if (m_relaunching.exchange(false))
            publish(OllamaRuntimeMode::failed(QStringLiteral("the bundled Ollama did not come back up after a crash")));
    });
}

OllamaRuntime& OllamaRuntime::shared() {
    static OllamaRuntime runtime{Options{}};
    static std::once_flag moved;
    std::call_once(moved, [] {
        if (QCoreApplication::instance()) runtime.moveToThread(QCoreApplication::instance()->thread());
    });
    return runtime;
}

QString OllamaRuntime::bundledDirectory() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libexec/quillory/ollama"));
}

QString OllamaRuntime::bundledOllamaPath() {
    const QString bundled = bundledDirectory() + QStringLiteral("/ollama");
    const QFileInfo info(bundled);
    if (info.isFile() && info.isExecutable()) return bundled;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ollama"));
    return onPath.isEmpty() ? bundled : onPath;
}

QString OllamaRuntime::bundledLlamaServerPath() { return bundledDirectory() + QStringLiteral("/llama-server"); }

QString OllamaRuntime::logFilePath() { return QuilloryConfig::dir() + QStringLiteral("/ollama-serve.log"); }

OllamaRuntimeMode OllamaRuntime::mode() const {
    std::lock_guard lock(m_modeMutex);
    return m_mode;
}

qint64 OllamaRuntime::childPid() const { return m_supervisor->childPid(); }

void OllamaRuntime::publish(const OllamaRuntimeMode& mode) {
    {
        std::lock_guard lock(m_modeMutex);
        m_mode = mode;
    }
    // The signal reaches its listeners on the GUI thread.
    QMetaObject::invokeMethod(this, [this, mode] { emit modeChanged(mode); }, Qt::QueuedConnection);
}

std::unique_ptr<ServerSupervisor> OllamaRuntime::makeSupervisor() {
    const quint16 port = m_options.port ? m_options.port : OllamaServer::port();
    const QString ollama = m_options.ollamaPath.value_or(bundledOllamaPath());
    const QString logPath = m_options.logPath.isEmpty() ? logFilePath() : m_options.logPath;
    const auto journal = m_options.journal ? m_options.journal : [](const QString& event, const QJsonObject& fields) {
        CaptureJournal::append(event, fields);
    };
    ServerSupervisor::Options options;
    options.name = QStringLiteral("bundled Ollama");
    options.port = port;
    const QFileInfo program(ollama);
    if (program.isFile() && program.isExecutable()) {
        AtomicFile::makeFolders(QFileInfo(logPath).path());
        // The server takes its address from OLLAMA_HOST; env adds it to the
        // environment the supervisor's child inherits, then becomes ollama.
        options.launch = ServerSupervisor::Launch{
            QStringLiteral("/usr/bin/env"),
            {QStringLiteral("OLLAMA_HOST=127.0.0.1:{port}"), ollama, QStringLiteral("serve")},
            logPath};
    }
    options.probe = [this](quint16 at, std::stop_token stop) {
        const bool answered = probeVersion(at, stop);
        if (answered && m_relaunching.exchange(false)) publish(OllamaRuntimeMode::bundled());
        return answered;
    };
    options.probeWhat = QStringLiteral("/api/version");
    options.modelName = QStringLiteral("(any)");
    options.givenUpTail = QStringLiteral(" Summaries fall back to reporting it is unreachable.");
    options.readinessWait = m_options.readinessWait;
    options.stopGrace = m_options.stopGrace;
    options.restartDelay = m_options.restartDelay;
    options.onStarted = [this, journal](qint64 pid, quint16 at) {
        journal(QStringLiteral("ollama-runtime-start"), {{QStringLiteral("pid"), pid}, {QStringLiteral("port"), at}});
        if (m_relaunching) watchRelaunch();
    };
    options.onExit = [this, journal](ServerChild::Exit exit, bool restart) {
        journal(QStringLiteral("ollama-runtime-exit"),
                {{QStringLiteral("status"), exit.code}, {QStringLiteral("restart"), restart}});
        if (restart) {
            m_relaunching = true;
        } else {
            m_relaunching = false;
            publish(OllamaRuntimeMode::failed(QStringLiteral("the bundled Ollama died %1 times in %2s")
                                                  .arg(CleanupRestartPolicy::maxRestarts)
                                                  .arg(CleanupRestartPolicy::windowSeconds)));
        }
    };
    return std::make_unique<ServerSupervisor>(std::move(options));
}

void OllamaRuntime::start() {
    if (LaunchMode::isTestRun()) return;
    // Asked again while a resolve runs (the settings look again): that
    // resolve's answer serves; replacing its thread would wait for it here.
    if (m_resolvingNow.exchange(true)) return;
    m_resolving = std::jthread([this](std::stop_token stop) {
        resolve(stop);
        m_resolvingNow = false;
    });
}

OllamaRuntimeMode OllamaRuntime::resolve(std::stop_token stop) {
    const ServerSupervisor::Outcome outcome = m_supervisor->ensureReady(stop);
    OllamaRuntimeMode mode;
    switch (outcome.state) {
    case ServerSupervisor::State::Adopted:
        Log::line(QStringLiteral("Ollama already answering on port %1, adopting it (never managed by this app)")
                      .arg(outcome.port));
        mode = OllamaRuntimeMode::external();
        break;
    case ServerSupervisor::State::Running: mode = OllamaRuntimeMode::bundled(); break;
    case ServerSupervisor::State::Refused:
        mode = OllamaRuntimeMode::failed(QStringLiteral("port %1 is held by a server that is not a usable Ollama (%2)")
                                             .arg(outcome.port)
                                             .arg(outcome.detail));
        break;
    case ServerSupervisor::State::NotConfigured: {
        // The owner reads the reason in the settings: words, not where this
        // build looked; the log keeps the path.
        Log::line(QStringLiteral("no Ollama runtime available: no Ollama is running and none at ") +
                  m_options.ollamaPath.value_or(bundledOllamaPath()));
        mode = OllamaRuntimeMode::failed(
            QStringLiteral("no Ollama is running and none is installed. Install Ollama, or start it if it is installed"));
        break;
    }
    case ServerSupervisor::State::LaunchFailed:
    case ServerSupervisor::State::NotReady:
        mode = OllamaRuntimeMode::failed(QStringLiteral("the bundled Ollama did not start; see ") +
                                         (m_options.logPath.isEmpty() ? logFilePath() : m_options.logPath));
        break;
    case ServerSupervisor::State::Stopped: return this->mode();
    }
    publish(mode);
    return mode;
}

void OllamaRuntime::stop() {
    m_resolving.request_stop();
    m_supervisor->stop();
    m_relaunching = false;
    std::lock_guard lock(m_watchMutex);
    m_relaunchWatch = {};
}

bool OllamaRuntime::probeVersion(quint16 port, std::stop_token stop) {
    if (port == 0) port = OllamaServer::port();
    if (ListenerOwner::check(port) != ListenerOwner::Verdict::Trusted) return false;
    try {
        LoopbackHttp::Request request;
        request.path = "/api/version";
        request.timeout = std::chrono::seconds(2);
        const LoopbackHttp::Response response = LoopbackHttp::send(port, request, stop);
        if (response.status != 200) return false;
        const QJsonValue version = QJsonDocument::fromJson(response.body).object().value(QStringLiteral("version"));
        return version.isString() && !version.toString().trimmed().isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

bool OllamaRuntime::waitForVersion(double timeoutSeconds, quint16 port, std::stop_token stop) {
    using namespace std::chrono;
    if (port == 0) port = OllamaServer::port();
    const auto deadline =
        steady_clock::now() + milliseconds(static_cast<qint64>(std::clamp(timeoutSeconds, 0.0, 1e9) * 1000));
    // The kernel's socket tables are long on a busy machine: they are read
    // only when a connection is accepted, never while nothing listens. The
    // pauses grow to 16 s: each try wakes an otherwise idle program, and a
    // server found a little later only provisions its models a little later.
    constexpr milliseconds firstPause{250}, longestPause{16000};
    milliseconds pause = firstPause;
    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    for (;;) {
        const auto now = steady_clock::now();
        if (stop.stop_requested() || now >= deadline) return false;
        if (LoopbackHttp::accepts(port, milliseconds(1000), stop) && probeVersion(port, stop)) return true;
        std::unique_lock lock(sleepMutex);
        sleeper.wait_for(lock, stop, std::min<steady_clock::duration>(pause, deadline - steady_clock::now()),
                         [] { return false; });
        pause = std::min(pause * 2, longestPause);
    }
}

#include "moc_OllamaRuntime.cpp"
