#include "Weights.h"

#include "GlosselError.h"
#include "Hashing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

Weights::Weights(std::span<const uint8_t> bytes, const Metadata& metadata) {
    const int64_t labelCount = metadata.labels.size();
    const int64_t e = metadata.numBuckets * metadata.dimension;
    const int64_t w = metadata.dimension * labelCount;
    const int64_t f = labelCount + w;
    const int64_t expected = e + 4 * f;
    const auto actual = static_cast<int64_t>(bytes.size());
    if (actual != expected)
        throw GlosselError::weightsSizeMismatch(expected, actual);

    auto data = std::make_shared<Data>();
    data->embedding.resize(static_cast<size_t>(e));
    if (e > 0)
        std::memcpy(data->embedding.data(), bytes.data(), static_cast<size_t>(e));
    int64_t offset = e;
    data->linearWeight = floats(bytes, offset, w);
    data->linearBias = floats(bytes, offset, labelCount);
    data->labels = metadata.labels;
    data->numBuckets = metadata.numBuckets;
    data->dimension = metadata.dimension;
    data->ngramOrders = metadata.ngramOrders;
    data->scale = metadata.embeddingScale;
    m_data = std::move(data);
}

std::vector<float> Weights::floats(std::span<const uint8_t> bytes, int64_t& offset, int64_t count) {
    std::vector<float> out(static_cast<size_t>(count));
    for (int64_t k = 0; k < count; ++k) {
        const uint8_t* p = bytes.data() + offset + 4 * k;
        const uint32_t bits = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        out[static_cast<size_t>(k)] = std::bit_cast<float>(bits);
    }
    offset += 4 * count;
    return out;
}

std::vector<float> Weights::pooled(const QString& normalizedText) const {
    const Data& d = *m_data;
    const auto dim = static_cast<size_t>(d.dimension);
    std::vector<float> p(dim, 0.0f);
    if (d.numBuckets < 1 || d.numBuckets > int64_t{UINT32_MAX})
        return p;
    const auto counts = Hashing::buckets(normalizedText, static_cast<uint32_t>(d.numBuckets), d.ngramOrders);
    for (const auto& [bucket, count] : counts) {
        const float factor = d.scale * static_cast<float>(count);
        const int8_t* row = d.embedding.data() + static_cast<size_t>(bucket) * dim;
        for (size_t j = 0; j < dim; ++j) {
            const float product = factor * static_cast<float>(row[j]);
            p[j] = product + p[j];
        }
    }
    return p;
}

std::vector<Prediction> Weights::rankPooled(std::span<const float> p, const QSet<QString>& allowed, int64_t topK) const {
    const Data& d = *m_data;
    const auto dim = static_cast<size_t>(d.dimension);
    struct Scored {
        qsizetype index;
        float score;
        double e;
    };
    std::vector<Scored> scored;
    for (qsizetype i = 0; i < d.labels.size(); ++i) {
        if (!allowed.contains(d.labels[i]))
            continue;
        float score = d.linearBias[static_cast<size_t>(i)];
        const float* row = d.linearWeight.data() + static_cast<size_t>(i) * dim;
        for (size_t j = 0; j < dim; ++j) {
            const float product = row[j] * p[j];
            score = score + product;
        }
        scored.push_back({i, score, 0.0});
    }
    if (scored.empty())
        return {};
    float m = scored.front().score;
    for (const auto& s : scored)
        m = std::max(m, s.score);
    double sum = 0;
    for (auto& s : scored) {
        const float difference = s.score - m;
        s.e = std::exp(static_cast<double>(difference));
        sum += s.e;
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.e > b.e; });
    if (topK <= 0)
        return {};
    const size_t take = std::min(static_cast<size_t>(topK), scored.size());
    std::vector<Prediction> out;
    out.reserve(take);
    for (size_t k = 0; k < take; ++k)
        out.push_back({d.labels[scored[k].index], sum > 0 ? scored[k].e / sum : 0.0});
    return out;
}

std::vector<Prediction> Weights::rank(const QString& normalizedText, const QSet<QString>& allowed, int64_t topK) const {
    if (allowed.isEmpty() || topK <= 0) {
        // Nothing to score or nothing asked for; skip the pooling.
        return {};
    }
    const auto p = pooled(normalizedText);
    return rankPooled(p, allowed, topK);
}
