#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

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
