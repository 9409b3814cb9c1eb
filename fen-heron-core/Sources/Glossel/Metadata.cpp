#include "Metadata.h"

#include "GlosselError.h"
#include "JSONDecoder.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

QJsonValue required(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw JSONDecodingError::keyNotFound(key);
    return *it;
}

int64_t integer(const QJsonValue& value, const QString& key) {
    // JSON numbers arrive as doubles: only an exact integer in range decodes.
    const double d = value.toDouble();
    if (!value.isDouble() || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        throw JSONDecodingError::typeMismatch(key, QStringLiteral("Int64"));
    return static_cast<int64_t>(d);
}

QStringList strings(const QJsonValue& value, const QString& key) {
    if (!value.isArray())
        throw JSONDecodingError::typeMismatch(key, QStringLiteral("Array<String>"));
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            throw JSONDecodingError::typeMismatch(key, QStringLiteral("String"));
        out.append(item.toString());
    }
    return out;
}

}  // namespace

Metadata Metadata::fromJson(const QJsonValue& value) {
    if (!value.isObject())
        throw JSONDecodingError(QStringLiteral("typeMismatch: expected to decode a dictionary but found something else"));
    const QJsonObject object = value.toObject();
    Metadata m;
    m.labels = strings(required(object, QStringLiteral("labels")), QStringLiteral("labels"));
    m.numBuckets = integer(required(object, QStringLiteral("num_buckets")), QStringLiteral("num_buckets"));
    m.dimension = integer(required(object, QStringLiteral("dim")), QStringLiteral("dim"));
    const QJsonValue orders = required(object, QStringLiteral("ngram_orders"));
    if (!orders.isArray())
        throw JSONDecodingError::typeMismatch(QStringLiteral("ngram_orders"), QStringLiteral("Array<Int64>"));
    for (const QJsonValue& order : orders.toArray())
        m.ngramOrders.push_back(integer(order, QStringLiteral("ngram_orders")));
    const QJsonValue scale = required(object, QStringLiteral("embed_scale"));
    if (!scale.isDouble())
        throw JSONDecodingError::typeMismatch(QStringLiteral("embed_scale"), QStringLiteral("Float"));
    m.embeddingScale = static_cast<float>(scale.toDouble());
    const QJsonValue latin = object.value(QStringLiteral("latin_labels"));
    m.latinLabels = (latin.isUndefined() || latin.isNull()) ? m.labels : strings(latin, QStringLiteral("latin_labels"));
    return m;
}

Metadata::Metadata(const QString& json) {
    try {
        *this = JSONDecoder().decode<Metadata>(json);
    } catch (const JSONDecodingError& error) {
        throw GlosselError::malformedMetadata(error.description());
    }
    // A shape outside these limits would divide by zero or overflow when the
    // weights are sized and the n-grams are hashed.
    if (numBuckets < 1 || numBuckets > int64_t{std::numeric_limits<uint32_t>::max()})
        throw GlosselError::malformedMetadata(
            QStringLiteral("num_buckets must be between 1 and 4294967295, got %1").arg(numBuckets));
    // The weights file size E + 4 * (labels * dim + labels) must fit 64 bits.
    const __int128 size = static_cast<__int128>(numBuckets) * dimension +
                          4 * (static_cast<__int128>(labels.size()) * dimension + labels.size());
    if (dimension < 0 || size > std::numeric_limits<int64_t>::max())
        throw GlosselError::malformedMetadata(QStringLiteral("dim %1 gives no valid weights file size").arg(dimension));
    for (const int64_t order : ngramOrders)
        if (order < 1)
            throw GlosselError::malformedMetadata(
                QStringLiteral("every ngram_orders entry must be at least 1, got %1").arg(order));
}

QJsonValue Metadata::toJson() const {
    QJsonArray orders;
    for (const int64_t n : ngramOrders)
        orders.append(static_cast<qint64>(n));
    return QJsonObject{{QStringLiteral("labels"), QJsonArray::fromStringList(labels)},
                       {QStringLiteral("num_buckets"), static_cast<qint64>(numBuckets)},
                       {QStringLiteral("dim"), static_cast<qint64>(dimension)},
                       {QStringLiteral("ngram_orders"), orders},
                       {QStringLiteral("embed_scale"), static_cast<double>(embeddingScale)},
                       {QStringLiteral("latin_labels"), QJsonArray::fromStringList(latinLabels)}};
}
