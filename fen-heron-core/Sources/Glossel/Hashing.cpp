#include "Hashing.h"

#include <algorithm>

namespace Hashing {

std::vector<char32_t> scalars(const QString& text) {
    std::vector<char32_t> out;
    out.reserve(static_cast<size_t>(text.size()));
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            out.push_back(QChar::surrogateToUcs4(c, p[i + 1]));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

uint32_t fnv1a(const QString& text) {
    const auto s = scalars(text);
    return fnv1a(std::span<const char32_t>(s));
}

BucketCounts buckets(std::span<const char32_t> text, uint32_t numBuckets, const std::vector<int64_t>& orders) {
    BucketCounts counts;
    if (text.empty() || numBuckets == 0 || orders.empty())
        return counts;
    // Orders are summed, so each start position extends one running hash
    // through the longest order and emits at the lengths that are wanted;
    // an order listed twice counts twice.
    int64_t longest = 0;
    for (const int64_t n : orders)
        longest = std::max(longest, n);
    std::vector<int> wanted(static_cast<size_t>(std::max<int64_t>(longest, 0)) + 1, 0);
    for (const int64_t n : orders)
        if (n >= 1)
            ++wanted[static_cast<size_t>(n)];
    std::vector<uint32_t> hits;
    std::vector<char32_t> framed;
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
        for (int64_t start = 0; start < length; ++start) {
            uint32_t h = offsetBasis;
            const int64_t last = std::min(longest, length - start);
            for (int64_t n = 1; n <= last; ++n) {
                h ^= static_cast<uint32_t>(framed[static_cast<size_t>(start + n - 1)]);
                h *= prime;
                for (int k = wanted[static_cast<size_t>(n)]; k > 0; --k)
                    hits.push_back(h % numBuckets);
            }
        }
        i = j;
    }
    std::sort(hits.begin(), hits.end());
    for (size_t k = 0; k < hits.size();) {
        size_t e = k;
        while (e < hits.size() && hits[e] == hits[k])
            ++e;
        counts.emplace_back(hits[k], static_cast<int64_t>(e - k));
        k = e;
    }
    return counts;
}

BucketCounts buckets(const QString& text, uint32_t numBuckets, const std::vector<int64_t>& orders) {
    const auto s = scalars(text);
    return buckets(std::span<const char32_t>(s), numBuckets, orders);
}

}  // namespace Hashing
