#pragma once

#include "Metadata.h"
#include "Prediction.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The model ready for scoring. The arrays never change after the build and
// are shared by copies, so one value serves any number of threads.
class Weights {
public:
    // bytes is the whole "glossel_int8.bin"; throws
    // GlosselError::weightsSizeMismatch when its size does not fit metadata.
    Weights(std::span<const uint8_t> bytes, const Metadata& metadata);

    std::span<const int8_t> embedding() const { return m_data->embedding; }
    std::span<const float> linearWeight() const { return m_data->linearWeight; }
    std::span<const float> linearBias() const { return m_data->linearBias; }
    const QStringList& labels() const { return m_data->labels; }
    int64_t numBuckets() const { return m_data->numBuckets; }
    int64_t dimension() const { return m_data->dimension; }
    const std::vector<int64_t>& ngramOrders() const { return m_data->ngramOrders; }
    float scale() const { return m_data->scale; }

    // The sum of the text's n-gram embedding rows times their counts and the
    // scale, in the exact order and rounding the model was trained with.
    std::vector<float> pooled(const QString& normalizedText) const;
    // At most topK of the allowed labels, most probable first; the softmax
    // runs over the allowed labels only.
    std::vector<Prediction> rank(const QString& normalizedText, const QSet<QString>& allowed, int64_t topK) const;
    // rank() with the allowed labels given as a flag per model label.
    std::vector<Prediction> rank(const QString& normalizedText, const std::vector<bool>& allowed, int64_t topK) const;
    std::vector<Prediction> rankPooled(std::span<const float> pooled, const std::vector<bool>& allowed, int64_t topK) const;
    std::vector<bool> mask(const QSet<QString>& allowed) const;

private:
    struct Data {
        std::vector<int8_t> embedding;
        std::vector<float> linearWeight;
        std::vector<float> linearBias;
        std::vector<float> weightByComponent;  // linearWeight transposed: [j * labels + i]
        QStringList labels;
        int64_t numBuckets = 0;
        int64_t dimension = 0;
        std::vector<int64_t> ngramOrders;
        float scale = 0;
    };
    void pool(const QString& normalizedText, std::vector<float>& p) const;
    static std::vector<float> floats(std::span<const uint8_t> bytes, int64_t& offset, int64_t count);

    std::shared_ptr<const Data> m_data;
};
