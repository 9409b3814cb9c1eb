#pragma once

#include "OllamaRuntimeMode.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <atomic>
#include <QJsonObject>

class ServerSupervisor;

// Makes sure a local Ollama server answers on 127.0.0.1: adopts one that is
// already running (its listener must belong to this user or a system account
// and "api/version" must answer with a version), else starts Quillory's own
// "ollama serve" under the server supervisor: restarted after crashes within
// its budget, its whole process group stopped at quit. An adopted server is
// never touched. `mode` changes on the GUI thread.
class OllamaRuntime : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 0;                           // 0: OllamaServer::port()
        std::optional<QString> ollamaPath;          // absent: bundledOllamaPath()
        QString logPath;                            // empty: logFilePath()
        std::chrono::milliseconds readinessWait{60'000};
        std::chrono::milliseconds stopGrace{5'000};
        std::function<double(int attempt)> restartDelay;  // tests shorten the 1, 2, 4, 8, 16 s
        std::function<void(const QString&, const QJsonObject&)> journal;  // default: the event journal
    };

    explicit OllamaRuntime(Options options, QObject* parent = nullptr);
    ~OllamaRuntime() override;

    static OllamaRuntime& shared();

    OllamaRuntimeMode mode() const;
    // Resolves on a thread of its own and returns at once; nothing in a test
    // run, nor while a resolve started here is still under way.
    void start();
    // Adopt, start, or give up; blocks. The result is also published.
    OllamaRuntimeMode resolve(std::stop_token stop = {});
    // Stops Quillory's own server (TERM to its group, KILL after 5 s); an
    // adopted one is left alone. Leaves `mode` as it is.
    void stop();
    qint64 childPid() const;

    // A trusted listener on the port answers "api/version" with a JSON object
    // holding a non-empty "version".
    static bool probeVersion(quint16 port, std::stop_token stop = {});
    // Tries a bare connection, 0.25 s apart at first and doubling to 16 s, and
    // asks probeVersion (the listener's owner, then the version) only when
    // one is accepted; true once it answers, false when the time is up.
    static bool waitForVersion(double timeoutSeconds, quint16 port = 0, std::stop_token stop = {});

    // <prefix>/libexec/quillory/ollama
    static QString bundledDirectory();
    // "ollama" in bundledDirectory(), else the first on PATH.
    static QString bundledOllamaPath();
    static QString bundledLlamaServerPath();
    // "ollama-serve.log" in the configuration folder.
    static QString logFilePath();

signals:
    void modeChanged(const OllamaRuntimeMode& mode);

private:
    void publish(const OllamaRuntimeMode& mode);
    void watchRelaunch();
    std::unique_ptr<ServerSupervisor> makeSupervisor();

    const Options m_options;
    std::unique_ptr<ServerSupervisor> m_supervisor;
    mutable std::mutex m_modeMutex;
    OllamaRuntimeMode m_mode;
    std::atomic<bool> m_resolvingNow{false};  // before the thread that clears it
    std::jthread m_resolving;
    std::atomic<bool> m_relaunching{false};
    std::mutex m_watchMutex;
    std::jthread m_relaunchWatch;  // a relaunch that does not answer in time
};
