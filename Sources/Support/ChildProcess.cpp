#include "ChildProcess.h"

#include <QProcess>

namespace ChildProcess {

Result run(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
           const QByteArray& standardInput) {
    Result result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(5000)) return result;
    result.started = true;
    if (!standardInput.isEmpty()) process.write(standardInput);
    process.closeWriteChannel();
    // waitForFinished drains both pipes while it waits.
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        result.timedOut = true;
        process.terminate();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    return result;
}

}  // namespace ChildProcess
