#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <span>
#include <vector>

// Hashed character n-grams. Works on Unicode scalar values (never on code
// units), so the bucket numbers agree with those the model was trained on.
namespace Hashing {

inline constexpr uint32_t offsetBasis = 0x811C9DC5u;
inline constexpr uint32_t prime = 0x01000193u;
inline const std::vector<int64_t> ngramOrders{1, 2, 3, 4, 5};

inline constexpr char32_t wordStart = U'^';
inline constexpr char32_t wordEnd = U'$';

// (bucket index, number of n-grams in it), sorted by bucket index, each
// bucket once; buckets that received nothing are absent.
using BucketCounts = std::vector<std::pair<uint32_t, int64_t>>;

inline uint32_t fnv1a(std::span<const char32_t> scalars) {
    uint32_t h = offsetBasis;
    for (const char32_t s : scalars) {
        h ^= static_cast<uint32_t>(s);
        h *= prime;
    }
    return h;
}
uint32_t fnv1a(const QString& text);

// The text's scalars; a lone surrogate counts as one scalar of its own value.
std::vector<char32_t> scalars(const QString& text);
void appendScalars(const QString& text, std::vector<char32_t>& out);
// How many scalars `scalars` gives, without making them.
qsizetype scalarCount(const QString& text);

// Counts the n-grams of every space-separated word framed as ^word$.
// numBuckets must be at least 1 and every order at least 1.
BucketCounts buckets(const QString& text, uint32_t numBuckets, const std::vector<int64_t>& orders);
BucketCounts buckets(std::span<const char32_t> scalars, uint32_t numBuckets, const std::vector<int64_t>& orders);
// The same into a caller's buffer (cleared first), for callers that reuse it.
void buckets(const QString& text, uint32_t numBuckets, const std::vector<int64_t>& orders, BucketCounts& out);
// The same, and starts reading each counted bucket's row of a caller's table
// (rowBytes apart, one row per bucket) while the rest is still being hashed.
void buckets(const QString& text, uint32_t numBuckets, const std::vector<int64_t>& orders, BucketCounts& out,
             const void* rows, size_t rowBytes);

}  // namespace Hashing
