#include "ServiceProcess.h"

#include <QDeadlineTimer>
#include <QFile>

namespace {
const QString kLogName = QStringLiteral("/stderr.log");
}

ServiceProcess::ServiceProcess(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment, const QString& inputFile)
    : m_program(program), m_process(std::make_unique<QProcess>()) {
    if (!m_logDir.isValid()) throw Error(QStringLiteral("Cannot make a log folder for %1.").arg(program));
    m_process->setProcessEnvironment(environment);
    m_process->setStandardErrorFile(m_logDir.path() + kLogName);
    m_process->setStandardInputFile(inputFile.isEmpty() ? QProcess::nullDevice() : inputFile);
    m_process->start(program, arguments);
    if (!m_process->waitForStarted(10000)) {
        throw Error(QStringLiteral("Cannot start %1: %2").arg(program, m_process->errorString()));
    }
    m_pid = m_process->processId();
}

ServiceProcess::~ServiceProcess() { stop(); }

QByteArray ServiceProcess::readLine(std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running) fail(QStringLiteral("ended before it printed a line"));
        if (deadline.hasExpired()) {
            fail(QStringLiteral("printed no line within %1 ms").arg(timeout.count()));
        }
        // Returns early when the process ends, so the state check above sees it.
        m_process->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    QByteArray line = m_process->readLine();
    if (line.endsWith('\n')) line.chop(1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
}

ServiceProcess::Ending ServiceProcess::stop(std::chrono::milliseconds grace) {
    if (m_process->state() == QProcess::NotRunning) return Ending::AlreadyGone;
    m_process->terminate();
    if (m_process->waitForFinished(int(grace.count()))) return Ending::Terminated;
    m_process->kill();
    m_process->waitForFinished(-1);
    return Ending::Killed;
}

bool ServiceProcess::isRunning() const { return m_process->state() != QProcess::NotRunning; }

QByteArray ServiceProcess::errorOutput() const {
    QFile log(m_logDir.path() + kLogName);
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void ServiceProcess::fail(const QString& what) const {
    const QByteArray errors = errorOutput().trimmed();
    throw Error(QStringLiteral("%1 %2%3")
                    .arg(m_program, what,
                         errors.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + QString::fromLocal8Bit(errors)));
}
