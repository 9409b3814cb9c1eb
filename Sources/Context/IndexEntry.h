#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// One note as the index and the page refresh see it, read from its first
// 4096 bytes.
struct IndexEntry {
    QString name;  // file name without extension: the note's wiki-link name
    QString gist;
    QDateTime updated;
    QStringList names;  // participants, then people not already among them
    QStringList projects;
    QString source;
    bool namesMayCreatePages = false;  // notes of "Calls" only
    QString tree;                      // the folder read from
    QString captureKey;                // "date|duration", empty when either is missing

    bool operator==(const IndexEntry&) const = default;
};
