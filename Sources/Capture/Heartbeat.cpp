#include "Heartbeat.h"

#include "AtomicFile.h"
#include "DateFormat.h"
#include "JsonWriter.h"
#include "QuilloryPaths.h"

#include <cmath>

namespace Heartbeat {
namespace {
QJsonValue orNull(const std::optional<QString>& value) { return value ? QJsonValue(*value) : QJsonValue(); }
}  // namespace

QString defaultURL() { return QuilloryPaths::dataHome() + QStringLiteral("/Quillory/heartbeat.json"); }

QJsonObject payload(const Snapshot& s) {
    const auto millis = Iso8601::Fraction::Milliseconds;
    return QJsonObject{
        {QStringLiteral("audioServerHealthy"), s.audioServerHealthy},
        {QStringLiteral("build"), orNull(s.build)},
        {QStringLiteral("epochMs"), s.date.toMSecsSinceEpoch()},
        {QStringLiteral("label"), orNull(s.label)},
        {QStringLiteral("lastCaptureError"), orNull(s.lastCaptureError)},
        {QStringLiteral("lastCaptureErrorAt"),
         s.lastCaptureErrorAt ? QJsonValue(Iso8601::format(*s.lastCaptureErrorAt, millis)) : QJsonValue()},
        {QStringLiteral("pid"), s.pid},
        {QStringLiteral("recording"), s.recording},
        {QStringLiteral("startPending"), s.startPending},
        {QStringLiteral("ts"), Iso8601::format(s.date, millis)},
    };
}

QByteArray encode(const Snapshot& snapshot) { return JsonWriter::compact(payload(snapshot)); }

void write(const QByteArray& data, const QString& path) { AtomicFile::write(path, data); }

}  // namespace Heartbeat
