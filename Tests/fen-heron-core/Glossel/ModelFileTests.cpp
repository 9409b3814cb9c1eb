#include "GlosselError.h"
#include "GlosselFixture.h"
#include "Metadata.h"
#include "Weights.h"

#include <gtest/gtest.h>

namespace {

GlosselError metadataError(const QString& json) {
    try {
        Metadata m(json);
    } catch (const GlosselError& e) {
        return e;
    }
    ADD_FAILURE() << "no error for " << json.toStdString();
    return GlosselError::bundledModelMissing();
}

const QString base = QStringLiteral(R"("labels":["en","pl","de"],"num_buckets":10,"dim":4,"ngram_orders":[1,2,3],"embed_scale":0.25)");

}  // namespace

TEST(GlosselMetadata, DecodesKeysAndDefaultsLatinLabels) {
    for (const QString& extra : {QString(), QStringLiteral(",\"latin_labels\":null"), QStringLiteral(",\"other\":[1]")}) {
        const Metadata m(QStringLiteral("{") + base + extra + QStringLiteral("}"));
        EXPECT_EQ(m.labels, (QStringList{QStringLiteral("en"), QStringLiteral("pl"), QStringLiteral("de")}));
        EXPECT_EQ(m.latinLabels, m.labels);
        EXPECT_EQ(m.numBuckets, 10);
        EXPECT_EQ(m.dimension, 4);
        EXPECT_EQ(m.ngramOrders, (std::vector<int64_t>{1, 2, 3}));
        EXPECT_EQ(m.embeddingScale, 0.25f);
    }
    const Metadata latin(QStringLiteral("{") + base + QStringLiteral(",\"latin_labels\":[\"pl\"]}"));
    EXPECT_EQ(latin.latinLabels, QStringList{QStringLiteral("pl")});
}

TEST(GlosselMetadata, MalformedFilesAndShapesFail) {
    const QString prefix = QStringLiteral("glossel_meta.json is missing or malformed: ");
    const QStringList bad{
        QString(),
        QStringLiteral("[]"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":10,\"ngram_orders\":[1],\"embed_scale\":1}"),  // no dim
        QStringLiteral("{\"labels\":\"en\",\"num_buckets\":10,\"dim\":4,\"ngram_orders\":[1],\"embed_scale\":1}"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":1.5,\"dim\":4,\"ngram_orders\":[1],\"embed_scale\":1}"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":10,\"dim\":4,\"ngram_orders\":[1],\"embed_scale\":\"x\"}"),
        // Shapes no model can have: they would divide by zero or overflow.
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":0,\"dim\":4,\"ngram_orders\":[1],\"embed_scale\":1}"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":-3,\"dim\":4,\"ngram_orders\":[1],\"embed_scale\":1}"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":4294967296,\"dim\":4,\"ngram_orders\":[1],\"embed_scale\":1}"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":10,\"dim\":-1,\"ngram_orders\":[1],\"embed_scale\":1}"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":4294967295,\"dim\":4503599627370496,\"ngram_orders\":[1],\"embed_scale\":1}"),
        QStringLiteral("{\"labels\":[\"en\"],\"num_buckets\":10,\"dim\":4,\"ngram_orders\":[1,0],\"embed_scale\":1}"),
    };
    for (const QString& json : bad) {
        const GlosselError e = metadataError(json);
        EXPECT_EQ(e.kind(), GlosselError::Kind::MalformedMetadata) << json.toStdString();
        EXPECT_TRUE(e.description().startsWith(prefix)) << e.what();
    }
    EXPECT_TRUE(metadataError(bad[2]).description().contains(QStringLiteral("\"dim\"")));
}

TEST(GlosselWeights, SizeMustMatchTheMetadataExactly) {
    const Metadata m(QStringLiteral("{") + base + QStringLiteral("}"));
    const std::vector<uint8_t> right(100, 0);
    EXPECT_NO_THROW(Weights(right, m));
    for (const size_t size : {size_t{99}, size_t{101}, size_t{0}}) {
        const std::vector<uint8_t> wrong(size, 0);
        try {
            Weights w(wrong, m);
            ADD_FAILURE() << size;
        } catch (const GlosselError& e) {
            EXPECT_EQ(e.kind(), GlosselError::Kind::WeightsSizeMismatch);
            EXPECT_EQ(e.expected(), 100);
            EXPECT_EQ(e.actual(), static_cast<int64_t>(size));
            EXPECT_EQ(e.description(), QStringLiteral("weights file is %1 bytes, expected 100 for this metadata").arg(size));
        }
    }
    // No labels: the file is the embedding table alone.
    const Metadata none(QStringLiteral(R"({"labels":[],"num_buckets":3,"dim":2,"ngram_orders":[1],"embed_scale":1})"));
    const Weights w(std::vector<uint8_t>(6, 1), none);
    EXPECT_TRUE(w.linearWeight().empty());
    EXPECT_TRUE(w.linearBias().empty());
}

TEST(GlosselWeights, ReadsSignedBytesAndLittleEndianFloatsAtAnyOffset) {
    // E = 3 * 1 is odd, so the floats start unaligned.
    const Metadata m(QStringLiteral(R"({"labels":["a","b"],"num_buckets":3,"dim":1,"ngram_orders":[1],"embed_scale":1})"));
    const std::vector<uint8_t> bytes{0x80, 0x7F, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF,
                                     0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00};
    const Weights w(bytes, m);
    EXPECT_EQ(std::vector<int8_t>(w.embedding().begin(), w.embedding().end()), (std::vector<int8_t>{-128, 127, -1}));
    EXPECT_EQ(std::vector<float>(w.linearWeight().begin(), w.linearWeight().end()), (std::vector<float>{1.0f, -1.0f}));
    EXPECT_EQ(std::vector<float>(w.linearBias().begin(), w.linearBias().end()), (std::vector<float>{2.0f, 0.0f}));
}
