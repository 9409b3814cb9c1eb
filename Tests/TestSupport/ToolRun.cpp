#include "ToolRun.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace ToolRun {

namespace {

QString commandLine(const QString& program, const QStringList& arguments) {
    return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

// The last few lines of a tool's complaint: enough to see why, short enough to read.
QString tail(const QByteArray& text, int lines = 8) {
    QList<QByteArray> all = text.trimmed().split('\n');
    if (all.size() > lines) all = all.mid(all.size() - lines);
    return QString::fromLocal8Bit(all.join('\n'));
}

}  // namespace

Result run(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
           const QByteArray& input) {
    QDeadlineTimer deadline(limit);
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
        throw Error(QStringLiteral("Cannot start %1: %2").arg(program, process.errorString()));
    }
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    // waitForFinished keeps reading both pipes into the process's buffers.
    if (!process.waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
        process.kill();
        process.waitForFinished();
        throw Error(QStringLiteral("%1 did not finish within %2 ms and was killed: %3")
                        .arg(commandLine(program, arguments))
                        .arg(limit.count())
                        .arg(tail(process.readAllStandardError())));
    }
    Result result;
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

Result check(const QString& program, const QStringList& arguments, std::chrono::milliseconds limit,
             const QByteArray& input) {
    Result result = run(program, arguments, limit, input);
    if (result.crashed || result.exitCode != 0) {
        const QString how = result.crashed ? QStringLiteral("was ended by a signal")
                                           : QStringLiteral("exited with code %1").arg(result.exitCode);
        throw Error(QStringLiteral("%1 %2: %3")
                        .arg(commandLine(program, arguments), how, tail(result.standardError)));
    }
    return result;
}

}  // namespace ToolRun
