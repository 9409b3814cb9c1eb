#include "ServerChild.h"

#include "ForkedChild.h"
#include "Log.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <tuple>
#include <utility>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

struct ServerChild::State {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t pid = 0;
    bool reaped = false;
    Exit status;
    std::function<void(Exit)> onExit;
};

namespace {

struct ServerChildLaunch {
    pid_t pid = -1;
    QString error;
    pid_t guard = -1;
    int guardLink = -1;
};

// A tiny process in the server's group that outlives this one: it waits on a
// pipe whose only writer is this process and kills the whole group when the
// pipe closes, however this process ended. The death signal reaches only the
// server itself, never what the server started. Every signal stays blocked
// in it: it goes with the group's KILL alone. Returns its pid and the write
// end, or -1 when it could not be started (the server then runs with the
// death signal alone).
std::pair<pid_t, int> forkGroupGuard(pid_t group) {
    int link[2];
    if (::pipe2(link, O_CLOEXEC) != 0) return {-1, -1};
    const pid_t pid = ForkedChild::fork();
    if (pid == 0) {
        ::setpgid(0, group);
        ::dup2(link[0], 0);
        // Its own write end above all, or the pipe would never close.
        ::close(link[1]);
        ::syscall(SYS_close_range, 1U, ~0U, 0U);
        char byte;
        while (::read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        ::kill(-group, SIGKILL);
        ::_exit(0);
    }
    ::close(link[0]);
    if (pid < 0) {
        ::close(link[1]);
        return {-1, -1};
    }
    // Set from both sides, so the group's KILL takes it from now on. Only a
    // SIGSTOP can stop it before it moves, and a stopped guard still goes
    // with the KILL, or is continued by the kernel once the group is orphaned.
    ::setpgid(pid, group);
    return {pid, link[1]};
}

// Everything the forked child touches is prepared before the fork: after it
// only async-signal-safe calls run.
ServerChildLaunch forkServerChild(const QString& program, const QStringList& arguments, const QString& logPath) {
    std::vector<std::string> storage;
    storage.push_back(QFile::encodeName(program).toStdString());
    for (const QString& argument : arguments) storage.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& item : storage) argv.push_back(item.data());
    argv.push_back(nullptr);

    const int logFd = logPath.isEmpty()
                          ? -1
                          : ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int logError = errno;
    // Without its log the output goes nowhere rather than to our standard
    // error, where a server's raw lines would pass for the program's own.
    if (logFd < 0 && !logPath.isEmpty())
        Log::line(QStringLiteral("%1 runs without its log: %2 cannot be opened (%3), its output goes nowhere")
                      .arg(QFileInfo(program).fileName(), logPath, QString::fromLocal8Bit(std::strerror(logError))));
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const auto closeFiles = [&] {
        if (logFd >= 0) ::close(logFd);
        if (nullFd >= 0) ::close(nullFd);
    };
    // The exec's report, and the turns the child and this process take
    // before it: the child says it leads its own group, and waits to hear
    // that its group guard is there.
    int report[2];
    int turns[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        closeFiles();
        return {-1, error};
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, turns) != 0) {
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        closeFiles();
        return {-1, error};
    }
    // The server runs its program only once its group guard is there: what
    // it started before would outlive this process if it died meanwhile. It
    // moves to its own group itself, with every signal blocked: this process
    // never moves it, since a child stopped with this process's group (a
    // job-control stop, or a stop sent to the group) and moved out of it
    // would miss the group's continue.
    const pid_t parent = ::getpid();
    const pid_t pid = ForkedChild::fork();
    const int forkError = errno;
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        char byte = 1;
        if (::write(turns[1], &byte, 1) != 1) ::_exit(127);
        ssize_t got;
        do {
            got = ::read(turns[1], &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1 || ::getppid() != parent) ::_exit(127);
        ForkedChild::dropJobStops();
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) ::signal(signal, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int outFd = logFd >= 0 ? logFd : nullFd;
        if (nullFd >= 0) ::dup2(nullFd, 0);
        if (outFd >= 0) {
            ::dup2(outFd, 1);
            ::dup2(outFd, 2);
        }
        ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(turns[1]);
    closeFiles();
    if (pid < 0) {
        ::close(report[0]);
        ::close(turns[0]);
        return {-1, QString::fromLocal8Bit(std::strerror(forkError))};
    }
    // Its own group, or its end when it could not get that far: the end is
    // left for the watcher to reap. Both turns are a byte each, never an end
    // of file: a copy of either end lives on in any child another thread
    // forks meanwhile.
    pid_t guard = -1;
    int guardLink = -1;
    char turn = 0;
    if (ForkedChild::read(turns[0], &turn, 1, pid) == 1) {
        std::tie(guard, guardLink) = forkGroupGuard(pid);
        const char go = 1;
        [[maybe_unused]] const ssize_t sent = ::send(turns[0], &go, 1, MSG_NOSIGNAL);
    }
    ::close(turns[0]);
    int execError = 0;
    const ssize_t got = ForkedChild::read(report[0], &execError, sizeof execError, pid);
    ::close(report[0]);
    // Nothing ran: the guard has no group to guard.
    if (got == sizeof execError) {
        if (guard > 0) {
            ::kill(guard, SIGKILL);
            while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
            }
            ::close(guardLink);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {-1, QString::fromLocal8Bit(std::strerror(execError))};
    }
    return {pid, {}, guard, guardLink};
}

}  // namespace

ServerChild::ServerChild(const QString& program, const QStringList& arguments, const QString& logPath,
                         std::function<void(Exit)> onExit)
    : m_state(std::make_shared<State>()) {
    m_state->onExit = std::move(onExit);
    std::promise<ServerChildLaunch> launched;
    std::future<ServerChildLaunch> result = launched.get_future();
    std::shared_ptr<State> state = m_state;
    m_watcher = std::thread([state, program, arguments, logPath, launched = std::move(launched)]() mutable {
        const ServerChildLaunch launch = forkServerChild(program, arguments, logPath);
        {
            std::lock_guard lock(state->mutex);
            state->pid = launch.pid;
        }
        launched.set_value(launch);
        if (launch.pid <= 0) return;
        const pid_t guard = launch.guard;
        const int guardLink = launch.guardLink;
        // Wait without reaping, so the group id stays reserved while the rest
        // of the group is killed; then reap.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(launch.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        Exit exit;
        {
            std::lock_guard lock(state->mutex);
            ::kill(-launch.pid, SIGKILL);
            int status = 0;
            while (::waitpid(launch.pid, &status, 0) < 0 && errno == EINTR) {
            }
            exit.signalled = WIFSIGNALED(status);
            exit.code = exit.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
            state->status = exit;
            state->reaped = true;
        }
        // The guard went with the group's KILL.
        if (guard > 0) {
            int status = 0;
            while (::waitpid(guard, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(guardLink);
        }
        state->changed.notify_all();
        if (state->onExit) state->onExit(exit);
    });
    const ServerChildLaunch launch = result.get();
    if (launch.pid <= 0) {
        m_watcher.join();
        throw LaunchError(QStringLiteral("%1 could not be started: %2").arg(program, launch.error));
    }
    m_pid = launch.pid;
}

ServerChild::~ServerChild() {
    signalGroup(SIGKILL);
    if (m_watcher.joinable()) {
        if (m_watcher.get_id() == std::this_thread::get_id())
            m_watcher.detach();
        else
            m_watcher.join();
    }
}

bool ServerChild::isRunning() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->pid > 0 && !m_state->reaped;
}

std::optional<ServerChild::Exit> ServerChild::exit() const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->reaped) return std::nullopt;
    return m_state->status;
}

void ServerChild::signalGroup(int signal) const {
    std::lock_guard lock(m_state->mutex);
    if (m_state->pid > 0 && !m_state->reaped) ::kill(-m_state->pid, signal);
}

bool ServerChild::waitForExit(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [this] { return m_state->reaped; });
}

ServerChild::Ending ServerChild::stop(std::chrono::milliseconds grace) {
    if (!isRunning()) return Ending::AlreadyGone;
    signalGroup(SIGTERM);
    if (waitForExit(grace)) return Ending::Terminated;
    signalGroup(SIGKILL);
    waitForExit(std::chrono::seconds(5));
    return Ending::Killed;
}
