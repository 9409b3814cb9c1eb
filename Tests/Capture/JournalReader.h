#pragma once

#include "CaptureJournal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <chrono>
#include <vector>

// The rows of the default journal with one event name.
inline std::vector<QJsonObject> journalRows(const QString& event) {
    std::vector<QJsonObject> rows;
    QFile file(CaptureJournal::defaultURL());
    if (!file.open(QIODevice::ReadOnly)) return rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.value(QStringLiteral("event")).toString() == event) rows.push_back(row);
    }
    return rows;
}

// Waits until the journal holds at least `count` rows of `event`.
inline std::vector<QJsonObject> waitForRows(const QString& event, size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        auto rows = journalRows(event);
        if (rows.size() >= count || deadline.hasExpired()) return rows;
        QThread::msleep(20);
    }
}

// Waits until `condition` holds; false on time-out.
template <typename F> bool waitUntil(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(10);
    }
    return true;
}
