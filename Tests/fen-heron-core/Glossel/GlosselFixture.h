#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

// Builds the two model files from plain arrays.
struct FixtureModel {
    QStringList labels;
    int64_t numBuckets = 10;
    int64_t dim = 4;
    std::vector<int64_t> orders{1, 2, 3, 4, 5};
    double scale = 0.5;
    std::vector<int8_t> embedding;  // numBuckets * dim
    std::vector<float> weight;      // labels * dim
    std::vector<float> bias;        // labels
    std::optional<QStringList> latin;

    QString metadataJSON() const {
        QJsonArray o;
        for (const auto n : orders)
            o.append(static_cast<qint64>(n));
        QJsonObject m{{QStringLiteral("labels"), QJsonArray::fromStringList(labels)},
                      {QStringLiteral("num_buckets"), static_cast<qint64>(numBuckets)},
                      {QStringLiteral("dim"), static_cast<qint64>(dim)},
                      {QStringLiteral("ngram_orders"), o},
                      {QStringLiteral("embed_scale"), scale}};
        if (latin)
            m.insert(QStringLiteral("latin_labels"), QJsonArray::fromStringList(*latin));
        return QString::fromUtf8(QJsonDocument(m).toJson(QJsonDocument::Compact));
    }

    std::vector<uint8_t> weightBytes() const {
        std::vector<uint8_t> out;
        for (const int8_t v : embedding)
            out.push_back(static_cast<uint8_t>(v));
        auto put = [&out](float f) {
            const auto bits = std::bit_cast<uint32_t>(f);
            for (int k = 0; k < 4; ++k)
                out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
        };
        for (const float f : weight)
            put(f);
        for (const float f : bias)
            put(f);
        return out;
    }
};
