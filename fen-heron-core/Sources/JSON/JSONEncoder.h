#pragma once

#include "JsonWriter.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <concepts>
#include <cstdint>
#include <vector>

// A value written as JSON provides `QJsonValue toJson() const`.
template <typename T>
concept JSONEncodable = std::convertible_to<T, QJsonValue> || requires(const T& v) {
    { v.toJson() } -> std::convertible_to<QJsonValue>;
};

// Writes JSON the one way the package writes it: compact, keys sorted, no
// white space (JsonWriter::compact). Keeps no state.
struct JSONEncoder {
    template <JSONEncodable T>
    std::vector<uint8_t> encode(const T& value) const {
        const QByteArray bytes = encodeBytes(value);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    template <JSONEncodable T>
    QString encodeToString(const T& value) const {
        return QString::fromUtf8(encodeBytes(value));
    }
    template <JSONEncodable T>
    static QByteArray encodeBytes(const T& value) {
        if constexpr (std::convertible_to<T, QJsonValue>)
            return JsonWriter::compact(QJsonValue(value));
        else
            return JsonWriter::compact(value.toJson());
    }
};
