#pragma once

#include "JSONDecodingError.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>

// Reading the ingest records' keys: a required key must be there with its
// type; an optional one may be missing or null.
namespace WireFields {

inline QJsonObject object(const QJsonValue& value, const QString& what) {
    if (!value.isObject())
        throw JSONDecodingError::typeMismatch(what, QStringLiteral("object"));
    return value.toObject();
}

inline QString requiredString(const QJsonObject& o, const QString& key) {
    if (!o.contains(key))
        throw JSONDecodingError::keyNotFound(key);
    if (!o.value(key).isString())
        throw JSONDecodingError::typeMismatch(key, QStringLiteral("string"));
    return o.value(key).toString();
}

inline bool isAbsent(const QJsonObject& o, const QString& key) { return !o.contains(key) || o.value(key).isNull(); }

inline std::optional<QString> optionalString(const QJsonObject& o, const QString& key) {
    if (isAbsent(o, key))
        return std::nullopt;
    return requiredString(o, key);
}

inline std::optional<int64_t> optionalInt64(const QJsonObject& o, const QString& key) {
    if (isAbsent(o, key))
        return std::nullopt;
    const QJsonValue v = o.value(key);
    if (!v.isDouble() || v.toDouble() != double(v.toInteger()))
        throw JSONDecodingError::typeMismatch(key, QStringLiteral("integer"));
    return v.toInteger();
}

}  // namespace WireFields
