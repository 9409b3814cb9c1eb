#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>

// Runs an outside program to completion: both output streams are drained
// while it runs (a full pipe never stalls it), and it is stopped when the
// time limit passes (TERM, then KILL).
namespace ChildProcess {

struct Result {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

Result run(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
           const QByteArray& standardInput = {});

}  // namespace ChildProcess
