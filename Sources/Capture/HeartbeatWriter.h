#pragma once

#include "Heartbeat.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <functional>

// Rewrites the heartbeat file every `interval`: the snapshot is taken on the
// GUI thread, the file is written on a serial worker so a slow disk never
// blocks the interface and writes never overlap.
class HeartbeatWriter : public QObject {
    Q_OBJECT
public:
    using SnapshotFn = std::function<Heartbeat::Snapshot()>;

    HeartbeatWriter(QString url, std::chrono::milliseconds interval, SnapshotFn snapshot,
                    QObject* parent = nullptr);
    ~HeartbeatWriter() override;

    // Stops a running timer, beats once now, then every interval.
    void start();
    void stop();
    void beat();
    bool isRunning() const { return m_timer.isActive(); }
    // Waits until every queued write has finished (shutdown, tests).
    void flush();

    // Snapshot of this process's own state apart from capture.
    static Heartbeat::Snapshot baseSnapshot();

private:
    QString m_url;
    SnapshotFn m_snapshot;
    QTimer m_timer;
    QThreadPool m_queue;
};
