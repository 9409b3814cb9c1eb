#include "Hashing.h"

#include <algorithm>
#include <bit>

namespace Hashing {

namespace {

// Counts hits in a dense per-thread table and finds the touched buckets in
// increasing order through a two-level bitmap: no sort, no allocation per
// text. Used while the bucket count is modest; larger tables sort instead.
constexpr uint32_t denseLimit = 1u << 20;

class DenseCounter {
public:
    void prepare(uint32_t numBuckets) {
        if (m_counts.size() == numBuckets)
            return;
        m_counts.assign(numBuckets, 0);
        m_words.assign(numBuckets / 64 + 1, 0);
        m_summary.assign(m_words.size() / 64 + 1, 0);
    }
    void add(uint32_t bucket) {
        // Setting the bits every time is cheaper than a mispredicted branch.
        ++m_counts[bucket];
        m_words[bucket >> 6] |= uint64_t{1} << (bucket & 63);
        m_summary[bucket >> 12] |= uint64_t{1} << ((bucket >> 6) & 63);
    }
    void drain(BucketCounts& out) {
        for (size_t s = 0; s < m_summary.size(); ++s) {
            uint64_t summary = m_summary[s];
            m_summary[s] = 0;
            while (summary) {
                const size_t w = s * 64 + static_cast<size_t>(std::countr_zero(summary));
                summary &= summary - 1;
                uint64_t word = m_words[w];
                m_words[w] = 0;
                while (word) {
                    const auto bucket = static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(word)));
                    word &= word - 1;
                    out.emplace_back(bucket, m_counts[bucket]);
                    m_counts[bucket] = 0;
                }
            }
        }
    }

private:
    std::vector<uint16_t> m_counts;  // small, so the table stays in cache
    std::vector<uint64_t> m_words;
    std::vector<uint64_t> m_summary;
};

// Exact a % d for 32-bit a and d >= 1 without a division (Lemire's fastmod).
struct FastMod {
    explicit FastMod(uint32_t d) : divisor(d), magic(UINT64_MAX / d + 1) {}
    uint32_t operator()(uint32_t a) const {
        const uint64_t low = magic * a;
        return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * divisor) >> 64);
    }
    uint64_t divisor;
    uint64_t magic;
};

}  // namespace

void appendScalars(const QString& text, std::vector<char32_t>& out) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (QChar::isHighSurrogate(p[i]) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            out.push_back(QChar::surrogateToUcs4(p[i], p[i + 1]));
            ++i;
        } else {
            out.push_back(p[i]);
        }
    }
}

qsizetype scalarCount(const QString& text) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype count = n;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (QChar::isHighSurrogate(p[i]) && QChar::isLowSurrogate(p[i + 1])) {
            --count;
            ++i;
        }
    }
    return count;
}

std::vector<char32_t> scalars(const QString& text) {
    std::vector<char32_t> out;
    out.reserve(static_cast<size_t>(text.size()));
    appendScalars(text, out);
    return out;
}

uint32_t fnv1a(const QString& text) {
    const auto s = scalars(text);
    return fnv1a(std::span<const char32_t>(s));
}

namespace {

// Calls onHash(hash) for every n-gram of every framed word. Orders are summed,
// so each start position extends one running hash through the longest order
// and emits at the lengths that are wanted; an order listed twice counts
// twice.
template <typename Emit>
void forEachNgram(std::span<const char32_t> text, const std::vector<int64_t>& orders, Emit&& onHash) {
    int64_t longest = 0;
    for (const int64_t n : orders)
        longest = std::max(longest, n);
    thread_local std::vector<int> wanted;
    wanted.assign(static_cast<size_t>(std::max<int64_t>(longest, 0)) + 1, 0);
    for (const int64_t n : orders)
        if (n >= 1)
            ++wanted[static_cast<size_t>(n)];
    bool contiguous = true;
    for (size_t n = 1; n < wanted.size(); ++n)
        contiguous = contiguous && wanted[n] == 1;
    thread_local std::vector<char32_t> framed;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == U' ') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && text[j] != U' ')
            ++j;
        framed.clear();
        framed.push_back(wordStart);
        framed.insert(framed.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                      text.begin() + static_cast<std::ptrdiff_t>(j));
        framed.push_back(wordEnd);
        const auto length = static_cast<int64_t>(framed.size());
        const char32_t* f = framed.data();
        for (int64_t start = 0; start < length; ++start) {
            uint32_t h = offsetBasis;
            const int64_t last = std::min(longest, length - start);
            if (contiguous) {  // orders 1..longest, each once: the usual model
                for (int64_t n = 1; n <= last; ++n) {
                    h = (h ^ static_cast<uint32_t>(f[start + n - 1])) * prime;
                    onHash(h);
                }
                continue;
            }
            for (int64_t n = 1; n <= last; ++n) {
                h ^= static_cast<uint32_t>(f[start + n - 1]);
                h *= prime;
                for (int k = wanted[static_cast<size_t>(n)]; k > 0; --k)
                    onHash(h);
            }
        }
        i = j;
    }
}

}  // namespace

namespace {

// `touch(bucket)` runs for every counted n-gram; callers use it to start the
// reads of the buckets' rows while the rest is still being hashed.
template <typename Touch>
void fill(std::span<const char32_t> text, uint32_t numBuckets, const std::vector<int64_t>& orders, BucketCounts& counts,
          Touch&& touch) {
    counts.clear();
    if (text.empty() || numBuckets == 0 || orders.empty())
        return;
    const FastMod mod(numBuckets);
    // No word yields more n-grams per order than its framed length, so this
    // bounds every bucket's count and the dense table's 16-bit cells suffice.
    const uint64_t bound = (3 * static_cast<uint64_t>(text.size()) + 2) * orders.size();
    if (numBuckets <= denseLimit && bound <= UINT16_MAX) {
        thread_local DenseCounter dense;
        dense.prepare(numBuckets);
        counts.reserve(std::min<size_t>(bound, 2048));
        if ((numBuckets & (numBuckets - 1)) == 0) {
            const uint32_t mask = numBuckets - 1;  // a power of two: the remainder is the low bits
            forEachNgram(text, orders, [&](uint32_t h) {
                dense.add(h & mask);
                touch(h & mask);
            });
        } else {
            forEachNgram(text, orders, [&](uint32_t h) {
                const uint32_t bucket = mod(h);
                dense.add(bucket);
                touch(bucket);
            });
        }
        dense.drain(counts);
        return;
    }
    std::vector<uint32_t> hits;
    forEachNgram(text, orders, [&](uint32_t h) {
        hits.push_back(mod(h));
        touch(hits.back());
    });
    std::sort(hits.begin(), hits.end());
    for (size_t k = 0; k < hits.size();) {
        size_t e = k;
        while (e < hits.size() && hits[e] == hits[k])
            ++e;
        counts.emplace_back(hits[k], static_cast<int64_t>(e - k));
        k = e;
    }
}

constexpr auto noTouch = [](uint32_t) {};

}  // namespace

BucketCounts buckets(std::span<const char32_t> text, uint32_t numBuckets, const std::vector<int64_t>& orders) {
    BucketCounts counts;
    fill(text, numBuckets, orders, counts, noTouch);
    return counts;
}

namespace {

std::span<const char32_t> scalarsInBuffer(const QString& text) {
    thread_local std::vector<char32_t> s;
    s.clear();
    appendScalars(text, s);
    return s;
}

}  // namespace

void buckets(const QString& text, uint32_t numBuckets, const std::vector<int64_t>& orders, BucketCounts& out) {
    fill(scalarsInBuffer(text), numBuckets, orders, out, noTouch);
}

void buckets(const QString& text, uint32_t numBuckets, const std::vector<int64_t>& orders, BucketCounts& out,
             const void* rows, size_t rowBytes) {
    const auto* table = static_cast<const char*>(rows);
    fill(scalarsInBuffer(text), numBuckets, orders, out,
         [table, rowBytes](uint32_t bucket) { __builtin_prefetch(table + size_t{bucket} * rowBytes); });
}

BucketCounts buckets(const QString& text, uint32_t numBuckets, const std::vector<int64_t>& orders) {
    BucketCounts counts;
    buckets(text, numBuckets, orders, counts);
    return counts;
}

}  // namespace Hashing
