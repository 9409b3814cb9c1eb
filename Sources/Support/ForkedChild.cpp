#include "ForkedChild.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ForkedChild {

pid_t fork() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) return 0;
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return pid;
}

void dropJobStops() {
    // Ignoring a signal discards it where it is pending.
    struct sigaction action {};
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        action.sa_handler = SIG_IGN;
        ::sigaction(signal, &action, nullptr);
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    }
}

namespace {

ssize_t readNow(int fd, void* buffer, size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// What the child wrote before it ended, without waiting: a copy of the
// write end in a child another thread forked meanwhile keeps the end of
// file from coming.
ssize_t leftBehind(int fd, void* buffer, size_t size) {
    pollfd readable{fd, POLLIN, 0};
    return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) ? readNow(fd, buffer, size) : 0;
}

}  // namespace

ssize_t read(int fd, void* buffer, size_t size, pid_t child) {
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ssize_t got = -1;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
        // A stop gives no event to wait for: it is looked for now and then
        // (a launch rarely waits longer than a moment).
        const int ready = ::poll(fds, ended >= 0 ? 2 : 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && fds[0].revents) {
            got = readNow(fd, buffer, size);
            break;
        }
        if (ready > 0 && ended >= 0 && fds[1].revents) {
            got = leftBehind(fd, buffer, size);
            break;
        }
        if (ready != 0) continue;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != child)
            continue;
        if (info.si_code == CLD_STOPPED) {
            ::kill(child, SIGCONT);
            continue;
        }
        got = leftBehind(fd, buffer, size);
        break;
    }
    if (ended >= 0) ::close(ended);
    return got;
}

}  // namespace ForkedChild
