#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// A small JSON file rewritten every 30 s with the capture state, for watchers
// outside the program. The program never reads it back.
namespace Heartbeat {

struct Snapshot {
    QDateTime date;
    qint32 pid = 0;
    std::optional<QString> build;
    bool recording = false;
    std::optional<QString> label;
    std::optional<QString> lastCaptureError;
    std::optional<QDateTime> lastCaptureErrorAt;
    bool audioServerHealthy = true;
    bool startPending = false;

    bool operator==(const Snapshot&) const = default;
};

// $XDG_DATA_HOME/Quillory/heartbeat.json
QString defaultURL();
// The ten keys; absent optionals are null.
QJsonObject payload(const Snapshot& snapshot);
// Compact, sorted keys, no trailing line feed.
QByteArray encode(const Snapshot& snapshot);
// Creates the folder and replaces the file atomically; throws AtomicFile::WriteError.
void write(const QByteArray& data, const QString& path);

}  // namespace Heartbeat
