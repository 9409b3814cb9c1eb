#include "Weights.h"

#include "GlosselError.h"
#include "Hashing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <immintrin.h>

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
    // The same weights by component, so all labels' sums advance together
    // (each label still adds its products in increasing component order).
    data->weightByComponent.resize(static_cast<size_t>(w));
    for (int64_t i = 0; i < labelCount; ++i)
        for (int64_t j = 0; j < metadata.dimension; ++j)
            data->weightByComponent[static_cast<size_t>(j * labelCount + i)] =
                data->linearWeight[static_cast<size_t>(i * metadata.dimension + j)];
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

namespace {

// The pooling loop, also built for AVX2 where the processor has it (no FMA:
// the products are rounded before the sums either way).
__attribute__((target_clones("avx2", "default"))) void addRows(const Hashing::BucketCounts& counts,
                                                               const int8_t* embedding, size_t dim, float scale,
                                                               float* __restrict out) {
    constexpr size_t ahead = 8;
    for (size_t k = 0; k < counts.size() && k < ahead; ++k)
        __builtin_prefetch(embedding + static_cast<size_t>(counts[k].first) * dim);
    for (size_t k = 0; k < counts.size(); ++k) {
        if (k + ahead < counts.size())
            __builtin_prefetch(embedding + static_cast<size_t>(counts[k + ahead].first) * dim);
        const float factor = scale * static_cast<float>(counts[k].second);
        const int8_t* __restrict row = embedding + static_cast<size_t>(counts[k].first) * dim;
        for (size_t j = 0; j < dim; ++j) {
            const float product = factor * static_cast<float>(row[j]);
            out[j] = product + out[j];
        }
    }
}

// addRows for rows of 16 components, the shipped model's, where the processor
// has AVX2: the sums stay in registers from the first row to the last. The
// same products and sums in the same order, so the result is the same.
__attribute__((target("avx2"))) void addRows16(const Hashing::BucketCounts& counts, const int8_t* embedding,
                                                float scale, float* out) {
    constexpr size_t ahead = 8;
    for (size_t k = 0; k < counts.size() && k < ahead; ++k)
        __builtin_prefetch(embedding + size_t{counts[k].first} * 16);
    __m256 low = _mm256_loadu_ps(out);
    __m256 high = _mm256_loadu_ps(out + 8);
    for (size_t k = 0; k < counts.size(); ++k) {
        if (k + ahead < counts.size())
            __builtin_prefetch(embedding + size_t{counts[k + ahead].first} * 16);
        const __m256 factor = _mm256_set1_ps(scale * static_cast<float>(counts[k].second));
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(embedding + size_t{counts[k].first} * 16));
        const __m256 first = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(row));
        const __m256 second = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_unpackhi_epi64(row, row)));
        low = _mm256_add_ps(_mm256_mul_ps(factor, first), low);
        high = _mm256_add_ps(_mm256_mul_ps(factor, second), high);
    }
    _mm256_storeu_ps(out, low);
    _mm256_storeu_ps(out + 8, high);
}

__attribute__((target("default"))) void addRows16(const Hashing::BucketCounts& counts, const int8_t* embedding,
                                                   float scale, float* out) {
    addRows(counts, embedding, 16, scale, out);
}

// All labels' scores a component at a time, also built for AVX2; each label
// still adds its products in increasing component order, without FMA.
__attribute__((target_clones("avx2", "default"))) void scoreAllLabels(const float* weightByComponent, size_t dim,
                                                                      size_t labelCount, const float* p,
                                                                      float* __restrict sums) {
    for (size_t j = 0; j < dim; ++j) {
        const float* __restrict column = weightByComponent + j * labelCount;
        const float pj = p[j];
        for (size_t i = 0; i < labelCount; ++i) {
            const float product = column[i] * pj;
            sums[i] = sums[i] + product;
        }
    }
}

}  // namespace

void Weights::pool(const QString& normalizedText, std::vector<float>& p) const {
    const Data& d = *m_data;
    const auto dim = static_cast<size_t>(d.dimension);
    p.assign(dim, 0.0f);
    if (d.numBuckets < 1 || d.numBuckets > int64_t{UINT32_MAX})
        return;
    thread_local Hashing::BucketCounts counts;
    Hashing::buckets(normalizedText, static_cast<uint32_t>(d.numBuckets), d.ngramOrders, counts, d.embedding.data(), dim);
    if (dim == 16) {
        addRows16(counts, d.embedding.data(), d.scale, p.data());
        return;
    }
    // Signed chars may alias anything; __restrict lets the loop vectorise.
    addRows(counts, d.embedding.data(), dim, d.scale, p.data());
}

std::vector<float> Weights::pooled(const QString& normalizedText) const {
    std::vector<float> p;
    pool(normalizedText, p);
    return p;
}

std::vector<bool> Weights::mask(const QSet<QString>& allowed) const {
    std::vector<bool> m(static_cast<size_t>(m_data->labels.size()), false);
    for (qsizetype i = 0; i < m_data->labels.size(); ++i)
        m[static_cast<size_t>(i)] = allowed.contains(m_data->labels[i]);
    return m;
}

std::vector<Prediction> Weights::rankPooled(std::span<const float> p, const std::vector<bool>& allowed,
                                            int64_t topK) const {
    const Data& d = *m_data;
    const auto dim = static_cast<size_t>(d.dimension);
    const auto labelCount = static_cast<size_t>(d.labels.size());
    thread_local std::vector<size_t> index;
    thread_local std::vector<float> score;
    thread_local std::vector<double> e;
    thread_local std::vector<float> all;
    all.assign(d.linearBias.begin(), d.linearBias.end());
    scoreAllLabels(d.weightByComponent.data(), dim, labelCount, p.data(), all.data());
    index.clear();
    score.clear();
    for (size_t i = 0; i < labelCount && i < allowed.size(); ++i) {
        if (!allowed[i])
            continue;
        index.push_back(i);
        score.push_back(all[i]);
    }
    if (index.empty() || topK <= 0)
        return {};
    float m = score.front();
    for (const float s : score)
        m = std::max(m, s);
    e.resize(score.size());
    double sum = 0;
    for (size_t k = 0; k < score.size(); ++k) {
        const float difference = score[k] - m;
        e[k] = std::exp(static_cast<double>(difference));
        sum += e[k];
    }
    // The first topK of a stable sort by e, largest first: the largest e,
    // the earliest label on ties. One pass keeps the leaders in that order;
    // a NaN (which no order ranks) takes the repeated scan instead.
    const size_t take = std::min(static_cast<size_t>(topK), index.size());
    thread_local std::vector<size_t> leaders;
    leaders.clear();
    if (!std::isnan(sum)) {
        for (size_t k = 0; k < index.size(); ++k) {
            if (leaders.size() == take && !(e[k] > e[leaders.back()]))
                continue;
            size_t at = leaders.size();
            while (at > 0 && e[leaders[at - 1]] < e[k])
                --at;
            if (leaders.size() == take)
                leaders.pop_back();
            leaders.insert(leaders.begin() + static_cast<std::ptrdiff_t>(at), k);
        }
    } else {
        thread_local std::vector<uint8_t> used;
        used.assign(index.size(), 0);
        for (size_t t = 0; t < take; ++t) {
            size_t best = index.size();
            for (size_t k = 0; k < index.size(); ++k)
                if (!used[k] && (best == index.size() || e[k] > e[best]))
                    best = k;
            used[best] = 1;
            leaders.push_back(best);
        }
    }
    std::vector<Prediction> out;
    out.reserve(take);
    for (const size_t best : leaders)
        out.push_back({d.labels[static_cast<qsizetype>(index[best])], sum > 0 ? e[best] / sum : 0.0});
    return out;
}

std::vector<Prediction> Weights::rank(const QString& normalizedText, const std::vector<bool>& allowed,
                                      int64_t topK) const {
    if (topK <= 0 || std::find(allowed.begin(), allowed.end(), true) == allowed.end())
        return {};  // nothing to score or nothing asked for; skip the pooling
    // Reused: a detection allocates only what it returns.
    thread_local std::vector<float> p;
    pool(normalizedText, p);
    return rankPooled(p, allowed, topK);
}

std::vector<Prediction> Weights::rank(const QString& normalizedText, const QSet<QString>& allowed, int64_t topK) const {
    return rank(normalizedText, mask(allowed), topK);
}
