#include "Hashing.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

int64_t total(const Hashing::BucketCounts& counts) {
    int64_t sum = 0;
    for (const auto& [b, c] : counts)
        sum += c;
    return sum;
}

}  // namespace

TEST(Hashing, Fnv1aOverScalars) {
    EXPECT_EQ(Hashing::fnv1a(QStringLiteral("a")), 0xE40C292Cu);
    EXPECT_EQ(Hashing::fnv1a(QString::fromUtf16(u"\u00E9")), 0x6C0B6C44u);
    EXPECT_EQ(Hashing::fnv1a(QString::fromUtf16(u"\u0436")), 0x33065989u);
    EXPECT_EQ(Hashing::fnv1a(QString()), Hashing::offsetBasis);
    // A scalar outside the BMP is hashed as one value, not as two surrogates.
    const char32_t clef = 0x1D11E;
    EXPECT_EQ(Hashing::fnv1a(QString::fromUcs4(&clef, 1)), (Hashing::offsetBasis ^ 0x1D11Eu) * Hashing::prime);
}

TEST(Hashing, ScalarCountAgreesWithTheScalars) {
    const char32_t clef = 0x1D11E;
    const QString pair = QString::fromUcs4(&clef, 1);
    const QString high = pair.left(1), low = pair.mid(1);
    for (const QString& text : {QString(), QStringLiteral("abc"), pair, pair + pair, QStringLiteral("a") + pair + "b", high,
                                low, low + high, high + QStringLiteral("a"), QStringLiteral("a") + high, high + high + low})
        EXPECT_EQ(Hashing::scalarCount(text), static_cast<qsizetype>(Hashing::scalars(text).size()))
            << text.size();
}

TEST(Hashing, BucketOfALetterAmongAThousand) {
    EXPECT_EQ(3826002220u % 1000u, 220u);
    const auto counts = Hashing::buckets(QStringLiteral("a"), 1000, {1});
    // ^, a and $ as unigrams; a lands in bucket 220.
    ASSERT_EQ(total(counts), 3);
    EXPECT_NE(std::find(counts.begin(), counts.end(), std::pair<uint32_t, int64_t>{220u, 1}), counts.end());
}

TEST(Hashing, CountsPerWordAndOrder) {
    const std::vector<int64_t> orders{1, 2, 3, 4, 5};
    EXPECT_TRUE(Hashing::buckets(QString(), 1000, orders).empty());
    EXPECT_TRUE(Hashing::buckets(QStringLiteral("   "), 1000, orders).empty());
    EXPECT_TRUE(Hashing::buckets(QStringLiteral("abc"), 1000, {}).empty());
    EXPECT_TRUE(Hashing::buckets(QStringLiteral("ab"), 1000, {9}).empty());
    EXPECT_EQ(total(Hashing::buckets(QStringLiteral("a"), 1u << 30, orders)), 6);
    EXPECT_EQ(total(Hashing::buckets(QStringLiteral("ab"), 1u << 30, orders)), 10);
    for (int k = 2; k < 8; ++k)
        EXPECT_EQ(total(Hashing::buckets(QString(k, u'x'), 1u << 30, orders)), 5 * k) << k;

    const auto one = Hashing::buckets(QStringLiteral("ab"), 1000, orders);
    EXPECT_EQ(Hashing::buckets(QStringLiteral(" ab  "), 1000, orders), one);
    auto twice = one;
    for (auto& [b, c] : twice)
        c *= 2;
    EXPECT_EQ(Hashing::buckets(QStringLiteral("ab ab"), 1000, orders), twice);

    // The ten n-grams of ^ab$, bucket by bucket, in increasing bucket order.
    Hashing::BucketCounts expected;
    std::map<uint32_t, int64_t> byHand;
    for (const char* g : {"^", "a", "b", "$", "^a", "ab", "b$", "^ab", "ab$", "^ab$"})
        ++byHand[Hashing::fnv1a(QString::fromLatin1(g)) % 1000u];
    expected.assign(byHand.begin(), byHand.end());
    EXPECT_EQ(one, expected);

    // The dollar sign in a word is hashed like any scalar.
    EXPECT_NE(Hashing::buckets(QStringLiteral("a$"), 1u << 30, orders), Hashing::buckets(QStringLiteral("a"), 1u << 30, orders));
    const char32_t wide[] = {0x1D11E};
    EXPECT_EQ(total(Hashing::buckets(QString::fromUcs4(wide, 1), 1u << 30, orders)), 6);
}

// Short texts, texts of a few hundred characters and very long ones are
// counted in different ways; all must agree with the count by hand.
TEST(Hashing, BucketsAreExactRemaindersForAnyCount) {
    const QString sentence = QString::fromUtf8("zażółć gęślą jaźń the quick brown fox");
    const std::vector<int64_t> orders{1, 2, 3, 4, 5};
    for (const int repeats : {1, 10, 200}) {
        const QString text = QStringList(repeats, sentence).join(u' ');
        for (const uint32_t n : {1u, 2u, 7u, 1000u, 65536u, 65537u, 131072u, 16777216u, 16777217u, 4294967291u, 4294967295u}) {
            std::map<uint32_t, int64_t> byHand;
            for (const QString& word : text.split(u' ')) {
                const auto framed = Hashing::scalars(QStringLiteral("^") + word + QStringLiteral("$"));
                for (const int64_t order : orders)
                    for (size_t i = 0; i + static_cast<size_t>(order) <= framed.size(); ++i)
                        ++byHand[Hashing::fnv1a(std::span<const char32_t>(framed.data() + i, static_cast<size_t>(order))) % n];
            }
            const Hashing::BucketCounts expected(byHand.begin(), byHand.end());
            EXPECT_EQ(Hashing::buckets(text, n, orders), expected) << n << " " << repeats;
            // Reading ahead in a caller's table of rows changes nothing; the buffer is cleared first.
            if (n <= 131072u) {
                const std::vector<char> rows(size_t{n} * 4);
                Hashing::BucketCounts counted{{0u, 7}};
                Hashing::buckets(text, n, orders, counted, rows.data(), 4);
                EXPECT_EQ(counted, expected) << n << " " << repeats;
            }
        }
    }
}
