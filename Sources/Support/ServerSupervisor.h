#pragma once

#include "CleanupRestartPolicy.h"
#include "Clock.h"
#include "ServerChild.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

// Keeps one local model server on a loopback port for its callers: adopts a
// server that already answers there, when its listening socket belongs to the
// owner or a system account and the probe accepts it, or else starts its own
// child (ServerChild), waits for the probe to pass, restarts it after an
// unexpected exit under CleanupRestartPolicy, and stops it (TERM to the
// group, KILL after a grace) when asked. One launch runs at a time; the
// state sits under a short lock never held across a probe, launch or wait.
class ServerSupervisor {
public:
    struct Launch {
        QString program;          // a path
        QStringList arguments;    // "{port}" is replaced by the port in use
        QString logPath;          // appended to across launches
    };

    struct Options {
        QString name;             // in log lines: "cleanup server", "speech server (base)"
        quint16 port = 0;         // the set port; 0: a free port for an own child
        std::optional<Launch> launch;  // absent: adopt only
        // Answers true when the server on the port is the expected one and
        // ready; it must give up when the token asks to stop.
        std::function<bool(quint16 port, std::stop_token)> probe;
        QString probeWhat = QStringLiteral("the probe");  // "did not answer <probeWhat> within 60s"
        QString modelName;        // in the start line
        QString givenUpTail;      // appended to the given-up line, e.g. " Dictation continues with raw text."
        std::chrono::milliseconds readinessWait{60'000};
        std::chrono::milliseconds probeInterval{500};
        std::chrono::milliseconds stopGrace{3'000};
        const Clock* clock = &Clock::system();
        // Journal hooks, called outside the lock.
        std::function<void(qint64 pid, quint16 port)> onStarted;
        std::function<void(ServerChild::Exit exit, bool restart)> onExit;
        // Delay before restart n (seconds); CleanupRestartPolicy::delay by default.
        std::function<double(int attempt)> restartDelay;
    };

    enum class State { Adopted, Running, Refused, NotConfigured, LaunchFailed, NotReady, Stopped };

    struct Outcome {
        State state = State::NotConfigured;
        quint16 port = 0;
        QString detail;  // why it is not ready
        // It ran, but did not pass the probe within the readiness wait:
        // slow, not missing.
        bool tooSlow = false;
        bool ready() const { return state == State::Adopted || state == State::Running; }
    };

    explicit ServerSupervisor(Options options);
    // Stops an own child; an adopted server is left alone.
    ~ServerSupervisor();
    ServerSupervisor(const ServerSupervisor&) = delete;
    ServerSupervisor& operator=(const ServerSupervisor&) = delete;

    // Adopts or starts a server and waits until it is ready or has failed.
    // Blocks the caller; callers queue behind a launch under way.
    Outcome ensureReady(std::stop_token stop = {});
    // ensureReady on a thread of its own; returns at once.
    void ensureRunning();
    // A request to `port` found nothing answering there: the server may have
    // died under it. An own child on that port still seen running is given a
    // moment to be seen gone; one that lives on must pass the probe again
    // before the next caller is told it is ready. Then ensureReady, which
    // starts a child gone at once rather than after its restart's delay.
    Outcome ensureReadyAfterFailure(quint16 port, std::stop_token stop = {});
    // Stops an own child (TERM, then KILL after the grace), cancels a pending
    // restart; an adopted server keeps running. Blocks up to the grace.
    void stop();

    // Whether a request may go to the port now: the listener belongs to the
    // owner or a system account. Ask before each request.
    bool trustedNow() const;

    quint16 port() const;
    bool isAdopted() const;
    // The own child's pid while it runs, else 0.
    qint64 childPid() const;
    int restartAttempts() const;
    const Options& options() const { return m_options; }

    // A port that nothing listens on at the moment.
    static quint16 freePort();

private:
    Outcome launchAndWait(quint16 port, std::stop_token stop, quint64 generation);
    Outcome waitUntilReady(const std::shared_ptr<ServerChild>& child, quint16 port, std::stop_token stop);
    void childExited(const ServerChild* child, ServerChild::Exit exit);
    void scheduleRestart(double delaySeconds);
    void retire(std::shared_ptr<ServerChild> child);

    const Options m_options;

    mutable std::mutex m_mutex;  // the fields below
    std::shared_ptr<ServerChild> m_child;
    std::vector<std::shared_ptr<ServerChild>> m_retired;
    bool m_wantRunning = false;
    bool m_adopted = false;
    bool m_ready = false;
    quint16 m_port = 0;
    quint64 m_generation = 0;  // bumped by stop(): launches of an older one are dropped
    CleanupRestartPolicy m_policy;

    std::mutex m_launchMutex;  // one launch at a time
    std::mutex m_restartMutex;  // m_restart
    std::jthread m_restart;
    std::jthread m_background;  // ensureRunning
    std::atomic<bool> m_backgroundBusy{false};
};
