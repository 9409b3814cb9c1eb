#pragma once

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "CloudMeter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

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
