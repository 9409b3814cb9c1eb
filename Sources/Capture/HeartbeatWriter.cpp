#include "HeartbeatWriter.h"

#include "Log.h"

#include <QCoreApplication>

#include <unistd.h>

HeartbeatWriter::HeartbeatWriter(QString url, std::chrono::milliseconds interval, SnapshotFn snapshot,
                                 QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_snapshot(std::move(snapshot)) {
    m_timer.setInterval(interval);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &HeartbeatWriter::beat);
    m_queue.setMaxThreadCount(1);  // one writer thread: beats land in order
    // The pool's 30 s expiry would end the thread just before each beat and
    // start a new one for it; kept, it sleeps without waking between beats.
    m_queue.setExpiryTimeout(-1);
    m_queue.setObjectName(QStringLiteral("com.quillory.heartbeat"));
}

HeartbeatWriter::~HeartbeatWriter() {
    m_timer.stop();
    m_queue.waitForDone();
}

void HeartbeatWriter::start() {
    stop();
    beat();
    m_timer.start();
}

void HeartbeatWriter::stop() { m_timer.stop(); }

void HeartbeatWriter::flush() { m_queue.waitForDone(); }

void HeartbeatWriter::beat() {
    const QByteArray data = Heartbeat::encode(m_snapshot());
    if (data.isEmpty()) return;
    m_queue.start([data, url = m_url] {
        try {
            Heartbeat::write(data, url);
        } catch (const std::exception& error) {
            Log::line(QStringLiteral("heartbeat write failed: %1").arg(QString::fromUtf8(error.what())));
        }
    });
}

Heartbeat::Snapshot HeartbeatWriter::baseSnapshot() {
    Heartbeat::Snapshot snapshot;
    snapshot.date = QDateTime::currentDateTimeUtc();
    snapshot.pid = static_cast<qint32>(::getpid());
    const QString version = QCoreApplication::applicationVersion();
    if (!version.isEmpty()) snapshot.build = version;
    return snapshot;
}

#include "moc_HeartbeatWriter.cpp"
