#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <stop_token>

// Runs an outside program to completion: both output streams are drained
// while it runs (a full pipe never stalls it), and it is stopped when the
// time limit passes (TERM to its process group, then KILL after a grace).
// Every child leads a process group of its own; whatever is left of the group
// when the run returns (helpers, a background descendant holding the pipes)
// is killed, so nothing of a run outlives it.
namespace ChildProcess {

struct Options {
    QString program;  // a path, or a name looked up on this process's PATH
    QStringList arguments;
    // The child's whole environment; absent: this process's environment.
    std::optional<QHash<QString, QString>> environment;
    // The child's current folder; empty: this process's.
    QString workDir;
    // Standard input from this file; else `standardInput` (empty: the null device).
    std::optional<QString> stdinFile;
    QByteArray standardInput;
    std::chrono::milliseconds limit{std::chrono::minutes(1)};
    // Between TERM and KILL once the limit has passed.
    std::chrono::milliseconds termGrace{2000};
    // After the child ended, how long its streams may stay open (a descendant
    // holding them) before the output so far is returned.
    std::chrono::milliseconds drain{2000};
    // Ends the run as the time limit does (TERM, then KILL after the grace);
    // a run asked to stop before it starts is not started.
    std::stop_token stop;
};

struct Result {
    bool started = false;
    // Why the program did not start (standard input, folder, or launch).
    QString startError;
    bool timedOut = false;
    int exitCode = -1;
    bool stopped = false;  // ended by the stop
    bool crashed = false;  // ended by a signal
    // The exit code, or the signal that ended it.
    int status = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    // From just before the launch to the end of collection.
    qint64 ms = 0;

    bool succeeded() const { return started && !timedOut && !stopped && !crashed && exitCode == 0; }
};

Result run(const Options& options);
Result run(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
           const QByteArray& standardInput = {});

// Sends the signal to the process group led by `leader` (its members after the
// leader has gone included). Does nothing for a leader of 0 or less.
void signalGroup(qint64 leader, int signal);

}  // namespace ChildProcess
