#pragma once

#include "JSONDecodingError.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <concepts>
#include <cstdint>
#include <vector>

// A value read from JSON provides `static T fromJson(const QJsonValue&)`,
// which throws JSONDecodingError for a missing key or a wrong type.
template <typename T>
concept JSONDecodable = std::same_as<T, QJsonValue> || requires(const QJsonValue& v) {
    { T::fromJson(v) } -> std::convertible_to<T>;
};

// Reads JSON the one way the package reads it: strict UTF-8 JSON, no
// strategies. Keeps no state; every call parses on its own.
struct JSONDecoder {
    template <JSONDecodable T>
    T decode(const QString& text) const {
        return decode<T>(text.toUtf8());
    }
    template <JSONDecodable T>
    T decode(const std::vector<uint8_t>& bytes) const {
        return decode<T>(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    }
    template <JSONDecodable T>
    T decode(const QByteArray& bytes) const {
        if constexpr (std::same_as<T, QJsonValue>)
            return parse(bytes);
        else
            return T::fromJson(parse(bytes));
    }

    // The parsed document, or JSONDecodingError naming the syntax error.
    static QJsonValue parse(const QByteArray& bytes);
};
