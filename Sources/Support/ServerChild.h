#pragma once

#include "QuilloryError.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <thread>

// A long-lived child program (a local model server): started in a process
// group of its own, killed by the kernel if this process dies
// (PR_SET_PDEATHSIG), with standard output and error appended to a log file
// (or thrown away: never left on this process's standard error).
// A guard process in that group kills the whole group (the server's own
// children too) once this process is gone, however it died; the server
// waits until the guard is there, and no stop sent to this process's group
// holds its launch. Launches on several threads at
// once never wait on each other.
// A watcher thread forks it, reaps it when it ends, and then calls the exit
// handler; the fork happens on that thread because the death signal follows
// the thread that forked, and the watcher lives exactly as long as the child.
class ServerChild {
public:
    class LaunchError : public QuilloryError {
    public:
        using QuilloryError::QuilloryError;
    };

    struct Exit {
        int code = 0;          // the exit code, or the signal number
        bool signalled = false;
        bool operator==(const Exit&) const = default;
    };

    enum class Ending { AlreadyGone, Terminated, Killed };

    // Starts the program (a path) with the arguments; its output goes to the
    // end of `logPath`, or nowhere without one or when the file cannot be
    // opened (one log line says so). Throws LaunchError when it cannot be
    // started. `onExit` runs on the watcher
    // thread once the child is reaped; it must not destroy this object.
    ServerChild(const QString& program, const QStringList& arguments, const QString& logPath,
                std::function<void(Exit)> onExit = {});
    // Kills what is left of the group and waits for the watcher.
    ~ServerChild();
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    pid_t pid() const { return m_pid; }
    bool isRunning() const;
    std::optional<Exit> exit() const;

    // Signals every process of the child's group, while the child is unreaped.
    void signalGroup(int signal) const;
    // Waits for the child to end; false when it still runs at the deadline.
    bool waitForExit(std::chrono::milliseconds timeout) const;
    // TERM to the group, KILL after `grace` when it still runs.
    Ending stop(std::chrono::milliseconds grace);

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_watcher;
    pid_t m_pid = 0;
};
