#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The decoded "glossel_meta.json": output labels and the model's shape.
struct Metadata {
    QStringList labels;
    int64_t numBuckets = 0;
    int64_t dimension = 0;
    std::vector<int64_t> ngramOrders;
    float embeddingScale = 0;
    QStringList latinLabels;  // a copy of labels when the file names none

    // Throws GlosselError::malformedMetadata for text the decoder rejects and
    // for a shape no weights file can have (see fromJson).
    explicit Metadata(const QString& json);
    Metadata() = default;

    // Decodes the keys "labels", "num_buckets", "dim", "ngram_orders",
    // "embed_scale" and "latin_labels"; throws JSONDecodingError.
    static Metadata fromJson(const QJsonValue& value);
    QJsonValue toJson() const;
};
