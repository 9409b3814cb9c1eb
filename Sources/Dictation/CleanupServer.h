#pragma once

#include "CleanupServerConfig.h"
#include "ServerSupervisor.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

// The llama-server that the "llama" cleanup engine talks to. A server already
// on the port is adopted only when its socket belongs to the owner (or the
// system) and it serves our model alias; otherwise our own child is started,
// watched for health, restarted with back-off after an exit, and stopped at
// quit. No text goes to the port unless the same checks hold just then.
class CleanupServer {
public:
    struct Options {
        bool skipInTestRun = true;  // a test-host run starts nothing
        std::chrono::milliseconds readinessWait{60'000};
        std::chrono::milliseconds stopGrace{3'000};
        const Clock* clock = &Clock::system();
        std::function<double(int attempt)> restartDelay;
    };

    explicit CleanupServer(CleanupServerConfig config);
    CleanupServer(CleanupServerConfig config, Options options);
    ~CleanupServer();

    static CleanupServer& shared();

    CleanupServerConfig currentConfig() const { return m_config; }

    // Adopts or starts the server on a thread of its own; returns at once.
    void ensureRunning();
    // The same, waiting until the server is ready or has failed.
    bool ensureReady(std::stop_token stop = {});
    // Stops our own child (TERM, KILL after three seconds); an adopted
    // server keeps running.
    void stop();

    // "health" answers 200 within a second.
    static bool health(quint16 port, std::stop_token stop = {});
    // health, and "v1/models" lists `alias` as an "id".
    static bool servesAlias(quint16 port, const QString& alias, std::stop_token stop = {});

    // The port a text may go to now: our ready child or an adopted server,
    // whose socket owner and model alias check out at this moment. None,
    // with a log line, otherwise.
    std::optional<quint16> portForText();

    ServerSupervisor& supervisor() { return *m_supervisor; }

private:
    bool mayLaunch();

    const CleanupServerConfig m_config;
    const Options m_options;
    std::unique_ptr<ServerSupervisor> m_supervisor;
    std::mutex m_verifiedMutex;
    std::optional<std::pair<qint64, quint16>> m_verified;  // (child pid or 0 when adopted, port)
};
