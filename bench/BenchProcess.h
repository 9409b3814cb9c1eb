#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <map>

#include <unistd.h>

// CPU seconds (user and system) a running process has used so far.
inline double benchCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Times a process's threads have gone to sleep and woken (voluntary context
// switches): an idle cost that, unlike CPU time, does not grow with how busy
// the machine is. Followed by sampling, since a thread that ends takes its
// count along: each thread keeps what the last sample saw of it.
class BenchWakes {
public:
    void sample(qint64 pid) {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile status(tasks.filePath(task) + QStringLiteral("/status"));
            if (!status.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:")) m_seen[task.toLongLong()] = line.mid(24).trimmed().toLongLong();
        }
    }
    qint64 total() const {
        qint64 sum = 0;
        for (const auto& [task, count] : m_seen) sum += count;
        return sum;
    }

private:
    std::map<qint64, qint64> m_seen;
};
