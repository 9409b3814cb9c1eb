#pragma once

#include "QuilloryError.h"
#include "VoicePrints.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The voice-print sidecar on disk: "<recording stem>.voices.json", compact
// JSON with sorted keys and no nulls, written whole and atomically.
namespace VoicePrints {

// A value that cannot be written (a number that is not finite) or bytes that
// are not a sidecar.
class FileError : public QuilloryError {
public:
    using QuilloryError::QuilloryError;
};

// A recording's file name without its last extension (the call's identity).
QString recordingStem(const QString& audio);
// The sidecar's path for a recording (a file name or a path) inside `dir`.
QString sidecarURL(const QString& audio, const QString& dir);

QByteArray encode(const Sidecar& sidecar);
Sidecar decode(const QByteArray& bytes);
// The sidecar kept in `dir` for a recording; none when it is missing or unreadable.
std::optional<Sidecar> read(const QString& audio, const QString& dir);

// Writes the sidecar into `dir` (made when missing) and journals
// "voices-kept"; a sidecar without voices is not written. Never throws: a
// failure is logged and journaled ("voices-write-failed") and the older file
// stays.
std::optional<QString> persist(const Sidecar& sidecar, const QString& dir,
                               const std::optional<QString>& journal = std::nullopt);

// Compact JSON with sorted keys and "\/"; throws FileError rather than write
// a number that is not finite, which would make the file unreadable for good.
QByteArray strictJson(const QJsonObject& object);

// Field readers for the speaker-identity files: each throws FileError naming
// the key when it is missing or of another type.
namespace JsonField {
QString string(const QJsonObject& object, const QString& key);
double number(const QJsonObject& object, const QString& key);
int integer(const QJsonObject& object, const QString& key);
QJsonArray array(const QJsonObject& object, const QString& key);
QJsonObject object(const QJsonObject& object, const QString& key);
std::optional<int> optionalInteger(const QJsonObject& object, const QString& key);
std::optional<QString> optionalString(const QJsonObject& object, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& object, const QString& key);
std::vector<float> floats(const QJsonObject& object, const QString& key);
QJsonArray floatArray(const std::vector<float>& values);
QJsonObject parseObject(const QByteArray& bytes);
}  // namespace JsonField

}  // namespace VoicePrints
