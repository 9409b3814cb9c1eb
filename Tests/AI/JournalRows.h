#pragma once

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "CloudMeter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The rows of a journal file with the given event name, oldest first.
inline QList<QJsonObject> journalRows(const QString& path, const QString& event) {
    QList<QJsonObject> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.value(QStringLiteral("event")).toString() == event) rows.append(row);
    }
    return rows;
}
// A journal file of the test's own: the writer engines take, and its rows.
namespace JournalRows {

inline CloudMeter::Journal writer(const QString& path) {
    return [path](const QString& event, const QJsonObject& fields) { CaptureJournal::append(event, fields, path); };
}

inline QList<QJsonObject> read(const QString& path) {
    QList<QJsonObject> rows;
    for (const QByteArray& line : AtomicFile::read(path).value_or(QByteArray()).split('\n')) {
        if (!line.isEmpty()) rows << QJsonDocument::fromJson(line).object();
    }
    return rows;
}

inline QStringList events(const QString& path) {
    QStringList names;
    for (const QJsonObject& row : read(path)) names << row.value("event").toString();
    return names;
}

}  // namespace JournalRows
