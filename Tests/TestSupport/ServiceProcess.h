#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

// A child service started for a test and stopped when the object goes:
// politely (TERM) first, then KILL after a grace time. Its standard error
// goes to a log file of its own, so it never stalls on a full pipe and its
// complaints can go into a failure message. Standard output stays a pipe for
// readLine(); start quiet services, or ones that print only a ready line.
class ServiceProcess {
public:
    class Error : public QuilloryError {
    public:
        using QuilloryError::QuilloryError;
    };

    enum class Ending { AlreadyGone, Terminated, Killed };

    // Starts the program; throws Error when it cannot start. Standard input
    // is the given file (empty: none).
    ServiceProcess(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                   const QString& inputFile = QString());
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The next line of standard output, without its line end. Throws Error,
    // quoting the service's standard error, on time-out or when it exits first.
    QByteArray readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // TERM, then KILL if it is still there after `grace`. Safe to call twice.
    Ending stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    bool isRunning() const;
    qint64 pid() const { return m_pid; }
    const QString& program() const { return m_program; }
    // What the service wrote to standard error so far.
    QByteArray errorOutput() const;

private:
    [[noreturn]] void fail(const QString& what) const;

    QString m_program;
    QTemporaryDir m_logDir;
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
};
