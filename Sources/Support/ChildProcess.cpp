#include "ChildProcess.h"

#include "ForkedChild.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ChildProcess {

namespace {

// Closes a descriptor once.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

bool makePipe(OwnedFd& readEnd, OwnedFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Text kept alive for execve's pointer arrays.
struct CStrings {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    void seal() {
        pointers.clear();
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
};

// What the child reports through the exec pipe before it gives up.
struct ChildFailure {
    int stage;  // 1: working folder, 2: exec
    int error;
};

[[noreturn]] void childFailed(int reportFd, int stage) {
    const ChildFailure failure{stage, errno};
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &failure, sizeof failure);
    ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only. It
// starts with every signal blocked and leaves this process's group first.
[[noreturn]] void childExec(const char* path, char* const* argv, char* const* envp, const char* workDir, int in,
                            int out, int err, int reportFd) {
    ::setpgid(0, 0);
    ForkedChild::dropJobStops();
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &defaults, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (workDir && ::chdir(workDir) != 0) childFailed(reportFd, 1);
#ifdef SYS_close_range
    // Nothing of the parent's but the three streams reaches the program.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execve(path, argv, envp);
    childFailed(reportFd, 2);
}

// Writing to a child that stopped reading must not end this process: SIGPIPE
// is blocked on this thread around the write and a pending one taken back.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeGuard() {
        if (!m_wasPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE)) {
                const timespec zero{};
                while (sigtimedwait(&m_pipe, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

QString startFailure(const QString& what, int error) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

void signalGroup(qint64 leader, int signal) {
    if (leader > 0) ::kill(-static_cast<pid_t>(leader), signal);
}

Result run(const Options& options) {
    using Clock = std::chrono::steady_clock;
    Result result;
    QElapsedTimer elapsed;
    elapsed.start();

    QString path = options.program;
    if (!path.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(options.program);
        if (path.isEmpty()) {
            result.startError = options.program + QStringLiteral(": not found on PATH");
            return result;
        }
    }

    if (options.stop.stop_requested()) {
        result.startError = options.program + QStringLiteral(": not started, the run was stopped");
        return result;
    }

    OwnedFd stdinRead, stdinWrite;
    if (options.stdinFile) {
        stdinRead.fd = ::open(QFile::encodeName(*options.stdinFile).constData(), O_RDONLY | O_CLOEXEC);
        if (stdinRead.fd < 0) {
            result.startError = startFailure(QStringLiteral("cannot open ") + *options.stdinFile, errno);
            return result;
        }
    } else if (!options.standardInput.isEmpty()) {
        if (!makePipe(stdinRead, stdinWrite)) {
            result.startError = startFailure(QStringLiteral("cannot make a pipe"), errno);
            return result;
        }
    } else {
        stdinRead.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    OwnedFd outRead, outWrite, errRead, errWrite, reportRead, reportWrite;
    if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) || !makePipe(reportRead, reportWrite)) {
        result.startError = startFailure(QStringLiteral("cannot make a pipe"), errno);
        return result;
    }

    CStrings argv, envp;
    const QByteArray encodedPath = QFile::encodeName(path);
    argv.texts.emplace_back(QFile::encodeName(options.program).toStdString());
    for (const QString& argument : options.arguments) argv.texts.emplace_back(argument.toStdString());
    argv.seal();
    char* const* envPointers = environ;
    if (options.environment) {
        for (auto it = options.environment->cbegin(); it != options.environment->cend(); ++it)
            envp.texts.emplace_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
        envp.seal();
        envPointers = envp.pointers.data();
    }
    const QByteArray workDir = QFile::encodeName(options.workDir);

    const pid_t pid = ForkedChild::fork();
    if (pid < 0) {
        result.startError = startFailure(QStringLiteral("cannot start ") + path, errno);
        return result;
    }
    if (pid == 0) {
        childExec(encodedPath.constData(), argv.pointers.data(), envPointers,
                  options.workDir.isEmpty() ? nullptr : workDir.constData(), stdinRead.fd, outWrite.fd, errWrite.fd,
                  reportWrite.fd);
    }
    // The child leads its own group by the time the report below ends, and
    // nothing signals the group before. It is never moved from here: a child
    // stopped with this process's group and moved out of it would miss the
    // group's continue.
    stdinRead.reset();
    outWrite.reset();
    errWrite.reset();
    reportWrite.reset();

    ChildFailure failure{};
    const ssize_t got = ForkedChild::read(reportRead.fd, &failure, sizeof failure, pid);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        result.startError = failure.stage == 1
                                ? startFailure(QStringLiteral("cannot enter ") + options.workDir, failure.error)
                                : startFailure(QStringLiteral("cannot start ") + path, failure.error);
        return result;
    }
    result.started = true;

    OwnedFd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    setNonBlocking(outRead.fd);
    setNonBlocking(errRead.fd);
    qsizetype written = 0;
    if (stdinWrite.fd >= 0) setNonBlocking(stdinWrite.fd);

    // The stop wakes the wait below through a descriptor of its own.
    OwnedFd stopFd;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (options.stop.stop_possible()) {
        stopFd.fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd.fd >= 0) {
            const int fd = stopFd.fd;
            onStop.emplace(options.stop, std::function<void()>([fd] {
                const eventfd_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
            }));
        }
    }

    enum class Phase { Running, Terminating, Killed, Draining };
    Phase phase = Phase::Running;
    auto deadline = Clock::now() + options.limit;
    bool exited = false;
    int waitStatus = 0;
    char buffer[65536];

    const auto reap = [&] {
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(pid, &status, WNOHANG);
        } while (done < 0 && errno == EINTR);
        if (done == pid) {
            exited = true;
            waitStatus = status;
            phase = Phase::Draining;
            deadline = Clock::now() + options.drain;
            stdinWrite.reset();
        }
    };
    const auto drainOne = [&](OwnedFd& fd, QByteArray& into) {
        for (;;) {
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) fd.reset();  // end of file
            return;
        }
    };

    while (!exited || outRead.fd >= 0 || errRead.fd >= 0) {
        const auto now = Clock::now();
        if (phase == Phase::Running && options.stop.stop_requested()) {
            result.stopped = true;
            signalGroup(pid, SIGTERM);
            phase = Phase::Terminating;
            deadline = now + options.termGrace;
            continue;
        }
        if (phase != Phase::Killed && now >= deadline) {
            if (phase == Phase::Running) {
                result.timedOut = true;
                signalGroup(pid, SIGTERM);
                phase = Phase::Terminating;
                deadline = now + options.termGrace;
            } else if (phase == Phase::Terminating) {
                signalGroup(pid, SIGKILL);
                phase = Phase::Killed;
            } else {
                break;  // drained long enough: a descendant still holds the streams
            }
            continue;
        }
        pollfd fds[5];
        nfds_t count = 0;
        int outIndex = -1, errIndex = -1, inIndex = -1, exitIndex = -1;
        if (phase == Phase::Running && stopFd.fd >= 0) fds[count++] = {stopFd.fd, POLLIN, 0};
        if (outRead.fd >= 0) {
            outIndex = static_cast<int>(count);
            fds[count++] = {outRead.fd, POLLIN, 0};
        }
        if (errRead.fd >= 0) {
            errIndex = static_cast<int>(count);
            fds[count++] = {errRead.fd, POLLIN, 0};
        }
        if (stdinWrite.fd >= 0) {
            inIndex = static_cast<int>(count);
            fds[count++] = {stdinWrite.fd, POLLOUT, 0};
        }
        if (!exited && exitFd.fd >= 0) {
            exitIndex = static_cast<int>(count);
            fds[count++] = {exitFd.fd, POLLIN, 0};
        }
        int wait = -1;
        if (phase != Phase::Killed) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            wait = static_cast<int>(std::min<long long>(left, 60'000));
        }
        // Without a process descriptor the exit is noticed by looking often.
        if (!exited && exitFd.fd < 0) wait = wait < 0 ? 10 : std::min(wait, 10);
        const int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (outIndex >= 0 && fds[outIndex].revents) drainOne(outRead, result.standardOutput);
            if (errIndex >= 0 && fds[errIndex].revents) drainOne(errRead, result.standardError);
            if (inIndex >= 0 && fds[inIndex].revents) {
                if (fds[inIndex].revents & (POLLERR | POLLHUP)) {
                    stdinWrite.reset();
                } else {
                    ssize_t n;
                    {
                        const SigpipeGuard guard;
                        n = ::write(stdinWrite.fd, options.standardInput.constData() + written,
                                    static_cast<size_t>(options.standardInput.size() - written));
                    }
                    if (n > 0) written += n;
                    if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= options.standardInput.size())
                        stdinWrite.reset();
                }
            }
        }
        if (!exited && (exitFd.fd < 0 || (exitIndex >= 0 && fds[exitIndex].revents))) reap();
    }
    if (!exited) {
        while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
        }
    }
    // Helpers and descendants of the run go with it.
    signalGroup(pid, SIGKILL);

    if (WIFEXITED(waitStatus)) {
        result.exitCode = WEXITSTATUS(waitStatus);
        result.status = result.exitCode;
    } else if (WIFSIGNALED(waitStatus)) {
        result.crashed = true;
        result.status = WTERMSIG(waitStatus);
    }
    result.ms = elapsed.elapsed();
    return result;
}

Result run(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
           const QByteArray& standardInput) {
    Options options;
    options.program = program;
    options.arguments = arguments;
    options.limit = limit;
    options.standardInput = standardInput;
    return run(options);
}

}  // namespace ChildProcess
