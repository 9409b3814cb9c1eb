#pragma once

#include "QuilloryError.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The outcome of one run of a command-line tool.
struct CLIRunResult {
    int status = -1;  // the exit code, or the signal that ended the tool
    QByteArray stdoutBytes;
    QByteArray stderrBytes;
    bool timedOut = false;  // the limit struck, whatever happened afterwards
    qint64 ms = 0;          // from just before the launch to the end of collection
};

// Runs the owner's command-line model tools to completion over ChildProcess,
// and the pieces the tool engines share. Holds no state between calls.
namespace CLIRunner {

// A tool that could not be started: its standard input, its folder or the
// launch itself. what() is the system's reason.
class LaunchError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// A fixed argument list (no shell), `environment` as the whole environment,
// `workDir` as the current folder, standard input from `stdinFile` or the null
// device. Past `timeoutSeconds` the tool's process group gets TERM and, 3 s
// later, KILL; output is collected until the streams close, or 2 s after the
// tool ended. Blocks the calling thread. Throws LaunchError.
CLIRunResult run(const QString& executable, const QStringList& arguments, const QHash<QString, QString>& environment,
                 const QString& workDir, const std::optional<QString>& stdinFile, double timeoutSeconds);

// A new folder only this user can enter: the temporary folder, `prefix`
// followed by an upper-case UUID. The caller removes it. Throws LaunchError.
QString scratchDir(const QString& prefix);

// The first candidate that is an executable file; empty texts are skipped.
std::optional<QString> firstExecutable(const QStringList& candidates);

// At most `limit` characters of the start of a tool's standard error, trimmed,
// without credentials.
QString stderrSnippet(const QByteArray& bytes, int limit);

// Removes a scratch folder when it goes out of scope, errors ignored.
class ScratchGuard {
public:
    explicit ScratchGuard(QString path) : m_path(std::move(path)) {}
    ~ScratchGuard();
    ScratchGuard(const ScratchGuard&) = delete;
    ScratchGuard& operator=(const ScratchGuard&) = delete;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace CLIRunner
