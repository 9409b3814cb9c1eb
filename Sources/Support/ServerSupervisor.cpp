#include "ServerSupervisor.h"

#include "ListenerOwner.h"
#include "Log.h"
#include "ProcessQuit.h"

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

ServerSupervisor::ServerSupervisor(Options options) : m_options(std::move(options)), m_port(m_options.port) {}

ServerSupervisor::~ServerSupervisor() {
    stop();
    std::jthread background;
    {
        std::lock_guard lock(m_restartMutex);
        background = std::move(m_background);
    }
    background = {};
    stop();  // a launch the background run finished after the first stop
}

quint16 ServerSupervisor::freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

quint16 ServerSupervisor::port() const {
    std::lock_guard lock(m_mutex);
    return m_port;
}

bool ServerSupervisor::isAdopted() const {
    std::lock_guard lock(m_mutex);
    return m_adopted;
}

qint64 ServerSupervisor::childPid() const {
    std::lock_guard lock(m_mutex);
    return m_child && m_child->isRunning() ? m_child->pid() : 0;
}

int ServerSupervisor::restartAttempts() const {
    std::lock_guard lock(m_mutex);
    return m_policy.attempt();
}

bool ServerSupervisor::trustedNow() const {
    const quint16 current = port();
    return current != 0 && ListenerOwner::check(current) == ListenerOwner::Verdict::Trusted;
}

ServerSupervisor::Outcome ServerSupervisor::ensureReady(std::stop_token callerStop) {
    // A quit ends the waits below, and nothing is started once it has begun.
    const ProcessQuit quitting(std::move(callerStop));
    const std::stop_token stop = quitting.stopToken();
    std::unique_lock launching(m_launchMutex);
    if (stop.stop_requested()) return {State::Stopped, 0, QStringLiteral("stopped")};
    std::shared_ptr<ServerChild> running;
    quint16 current = 0;
    bool adopted = false;
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = m_generation;
        current = m_port;
        adopted = m_adopted;
        if (m_child && m_child->isRunning()) {
            if (m_ready) return {State::Running, m_port, {}};
            running = m_child;
        }
    }
    // Read after the generation: a quit that begins later stops the servers,
    // which makes a launch of this generation stop its child at once.
    if (ProcessQuit::begun()) return {State::Stopped, 0, QStringLiteral("quitting")};
    if (running) return waitUntilReady(running, current, stop);
    if (adopted) {
        if (ListenerOwner::check(current) == ListenerOwner::Verdict::Trusted) return {State::Adopted, current, {}};
        std::lock_guard lock(m_mutex);
        m_adopted = false;
        m_wantRunning = false;
    }

    const quint16 setPort = m_options.port;
    if (setPort != 0) {
        switch (ListenerOwner::check(setPort)) {
        case ListenerOwner::Verdict::Untrusted: {
            const QString detail = QStringLiteral("the server on port %1 belongs to user %2, not to you or the system")
                                       .arg(setPort)
                                       .arg(ListenerOwner::untrustedUid(setPort).value_or(0));
            Log::line(QStringLiteral("%1 refused: %2").arg(m_options.name, detail));
            return {State::Refused, setPort, detail};
        }
        case ListenerOwner::Verdict::Trusted: {
            if (m_options.probe && m_options.probe(setPort, stop)) {
                {
                    std::lock_guard lock(m_mutex);
                    m_adopted = true;
                    m_wantRunning = true;
                    m_port = setPort;
                    m_policy.succeeded();
                }
                Log::line(QStringLiteral("%1 already answering on port %2, adopting it").arg(m_options.name).arg(setPort));
                return {State::Adopted, setPort, {}};
            }
            if (stop.stop_requested()) return {State::Stopped, setPort, QStringLiteral("stopped")};
            const QString detail = QStringLiteral("the server on port %1 does not answer as expected").arg(setPort);
            Log::line(QStringLiteral("%1 refused: %2").arg(m_options.name, detail));
            return {State::Refused, setPort, detail};
        }
        case ListenerOwner::Verdict::NoListener:
            break;
        }
    }
    if (!m_options.launch) {
        return {State::NotConfigured, setPort,
                setPort ? QStringLiteral("nothing answers on port %1 and no program is set").arg(setPort)
                        : QStringLiteral("no port and no program are set")};
    }
    const quint16 port = setPort ? setPort : freePort();
    return launchAndWait(port, stop, generation);
}

ServerSupervisor::Outcome ServerSupervisor::ensureReadyAfterFailure(quint16 port, std::stop_token stop) {
    std::shared_ptr<ServerChild> child;
    {
        std::lock_guard lock(m_mutex);
        if (m_child && !m_adopted && m_port == port) child = m_child;
    }
    // A server killed under a request closes its sockets as it dies; its
    // exit is seen a moment later.
    if (child && !child->waitForExit(std::chrono::seconds(2))) {
        std::lock_guard lock(m_mutex);
        if (m_child == child) m_ready = false;
    }
    return ensureReady(std::move(stop));
}

ServerSupervisor::Outcome ServerSupervisor::launchAndWait(quint16 port, std::stop_token stop, quint64 generation) {
    const Launch& launch = *m_options.launch;
    QStringList arguments;
    for (const QString& argument : launch.arguments)
        arguments << QString(argument).replace(QStringLiteral("{port}"), QString::number(port));

    // The exit handler waits until the child is on record, so that an exit
    // during start-up goes through the restart rules like any other.
    auto recorded = std::make_shared<std::promise<void>>();
    std::shared_future<void> onRecord = recorded->get_future().share();
    auto self = std::make_shared<const ServerChild*>(nullptr);  // set before the promise is kept
    std::shared_ptr<ServerChild> child;
    try {
        child = std::make_shared<ServerChild>(launch.program, arguments, launch.logPath,
                                              [this, onRecord, self](ServerChild::Exit exit) {
                                                  onRecord.wait();
                                                  childExited(*self, exit);
                                              });
    } catch (const ServerChild::LaunchError& error) {
        Log::line(QStringLiteral("%1 failed to launch: %2").arg(m_options.name, error.sentence()));
        return {State::LaunchFailed, port, error.sentence()};
    }
    *self = child.get();
    bool current = false;
    {
        std::lock_guard lock(m_mutex);
        current = generation == m_generation;
        if (current) {
            m_child = child;
            m_wantRunning = true;
            m_adopted = false;
            m_ready = false;
            m_port = port;
        }
    }
    recorded->set_value();
    if (!current) {
        child->stop(m_options.stopGrace);
        retire(std::move(child));
        return {State::Stopped, port, QStringLiteral("stopped")};
    }
    Log::line(QStringLiteral("%1 started, pid %2, model %3, port %4")
                  .arg(m_options.name)
                  .arg(child->pid())
                  .arg(m_options.modelName)
                  .arg(port));
    if (m_options.onStarted) m_options.onStarted(child->pid(), port);
    return waitUntilReady(child, port, stop);
}

ServerSupervisor::Outcome ServerSupervisor::waitUntilReady(const std::shared_ptr<ServerChild>& child, quint16 port,
                                                          std::stop_token stop) {
    const auto deadline = std::chrono::steady_clock::now() + m_options.readinessWait;
    for (;;) {
        if (stop.stop_requested()) return {State::Stopped, port, QStringLiteral("stopped")};
        if (!child->isRunning())
            return {State::NotReady, port, QStringLiteral("the server exited before it was ready")};
        if (ListenerOwner::check(port) == ListenerOwner::Verdict::Trusted && m_options.probe &&
            m_options.probe(port, stop)) {
            std::lock_guard lock(m_mutex);
            if (m_child == child) {
                m_ready = true;
                m_policy.succeeded();
            }
            return {State::Running, port, {}};
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            const QString detail = QStringLiteral("did not answer %1 within %2s; see %3")
                                       .arg(m_options.probeWhat)
                                       .arg(m_options.readinessWait.count() / 1000)
                                       .arg(m_options.launch ? m_options.launch->logPath : QString());
            Log::line(m_options.name + QLatin1Char(' ') + detail);
            return {State::NotReady, port, QStringLiteral("the server ") + detail, true};
        }
        child->waitForExit(std::min(m_options.probeInterval,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                        std::chrono::milliseconds(1)));
    }
}

void ServerSupervisor::childExited(const ServerChild* child, ServerChild::Exit exit) {
    bool restart = false;
    double delay = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_child || m_child.get() != child) return;  // not the current child (stopped or replaced)
        m_retired.push_back(std::move(m_child));
        m_ready = false;
        if (!m_wantRunning || m_adopted) return;
        restart = m_policy.shouldRestart(m_options.clock->now());
        const int attempt = m_policy.attempt();
        delay = m_options.restartDelay ? m_options.restartDelay(attempt) : CleanupRestartPolicy::delay(attempt);
    }
    // The supervisor's own line comes before the owner hears of the exit.
    if (restart) {
        Log::line(QStringLiteral("%1 exited with status %2, restarting in %3s")
                      .arg(m_options.name)
                      .arg(exit.code)
                      .arg(delay, 0, 'f', 0));
    } else {
        Log::line(QStringLiteral("%1 died %2 times in %3s, not restarting again this session.%4")
                      .arg(m_options.name)
                      .arg(CleanupRestartPolicy::maxRestarts)
                      .arg(CleanupRestartPolicy::windowSeconds)
                      .arg(m_options.givenUpTail));
    }
    if (m_options.onExit) m_options.onExit(exit, restart);
    if (restart) scheduleRestart(delay);
}

void ServerSupervisor::scheduleRestart(double delaySeconds) {
    std::jthread previous;
    std::lock_guard lock(m_restartMutex);
    previous = std::move(m_restart);
    previous.request_stop();
    m_restart = std::jthread([this, delaySeconds](std::stop_token stop) {
        std::mutex sleepMutex;
        std::condition_variable_any sleeper;
        std::unique_lock sleepLock(sleepMutex);
        const auto wait = std::chrono::milliseconds(static_cast<qint64>(delaySeconds * 1000));
        if (sleeper.wait_for(sleepLock, stop, wait, [] { return false; }) || stop.stop_requested()) return;
        {
            std::lock_guard state(m_mutex);
            if (!m_wantRunning) return;
        }
        ensureReady(stop);
    });
    // `previous` is joined here, outside the state lock; it has been asked to stop.
}

void ServerSupervisor::retire(std::shared_ptr<ServerChild> child) {
    std::lock_guard lock(m_mutex);
    m_retired.push_back(std::move(child));
}

void ServerSupervisor::ensureRunning() {
    std::lock_guard lock(m_restartMutex);
    if (m_backgroundBusy.exchange(true)) return;  // a start under way covers this one
    m_background = std::jthread([this](std::stop_token stop) {
        ensureReady(stop);
        m_backgroundBusy = false;
    });
}

void ServerSupervisor::stop() {
    std::shared_ptr<ServerChild> child;
    std::vector<std::shared_ptr<ServerChild>> retired;
    bool adopted = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        adopted = m_adopted;
        m_wantRunning = false;
        m_adopted = false;
        m_ready = false;
        child = std::move(m_child);
        retired = std::move(m_retired);
    }
    std::jthread restart;
    {
        std::lock_guard lock(m_restartMutex);
        restart = std::move(m_restart);
        m_background.request_stop();
    }
    restart = {};  // asked to stop and joined
    if (child && child->isRunning() && !adopted) {
        Log::line(QStringLiteral("stopping %1, pid %2").arg(m_options.name).arg(child->pid()));
        child->stop(m_options.stopGrace);
    }
    child.reset();
    retired.clear();
}
