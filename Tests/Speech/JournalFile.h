#pragma once

#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "CloudMeter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

// A journal file of a test's own, written through the real journal writer.
struct JournalFile {
    QString path;

    CloudMeter::Journal writer() const {
        return [path = path](const QString& event, const QJsonObject& fields) { CaptureJournal::append(event, fields, path); };
    }
    QList<QJsonObject> rows() const {
        QList<QJsonObject> out;
        for (const QString& line : AtomicFile::readText(path).value_or(QString()).split('\n', Qt::SkipEmptyParts))
            out.append(QJsonDocument::fromJson(line.toUtf8()).object());
        return out;
    }
};
