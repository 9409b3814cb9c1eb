#include "SHA256.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

QByteArray patternBytes(qsizetype length) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char((i * 131 + 7) & 0xff);
    return bytes;
}

QString referenceHex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

TEST(SHA256, PublishedVectors) {
    const struct {
        QByteArray input;
        const char* hex;
    } cases[] = {
        {QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SHA256::hexDigest(c.input), QString::fromLatin1(c.hex)) << c.input.left(20).toStdString();
}

// The padding boundaries, fed whole and in the splits that cross them.
TEST(SHA256, PaddingBoundariesAndSplitFeeds) {
    for (qsizetype length = 55; length <= 65; ++length) {
        const QByteArray input = patternBytes(length);
        const QString expected = referenceHex(input);
        EXPECT_EQ(SHA256::hexDigest(input), expected) << length;

        SHA256 split;
        split.update(QByteArrayView(input).first(1));
        split.update(QByteArrayView(input).sliced(1, 63 < length - 1 ? 63 : length - 1));
        if (length > 64)
            split.update(QByteArrayView(input).sliced(64));
        EXPECT_EQ(SHA256::hex(split.finalize()), expected) << length;

        SHA256 bytewise;
        for (char c : input)
            bytewise.update(&c, 1);
        EXPECT_EQ(SHA256::hex(bytewise.finalize()), expected) << length;
    }
}

TEST(SHA256, UnevenChunksOfALargeInput) {
    const QByteArray input = patternBytes(300000);
    SHA256 hasher;
    qsizetype at = 0;
    for (qsizetype step : {1, 63, 64, 65, 1000, 4097, 0}) {
        hasher.update(QByteArrayView(input).sliced(at, step));
        at += step;
    }
    hasher.update(QByteArrayView(input).sliced(at));
    EXPECT_EQ(SHA256::hex(hasher.finalize()), referenceHex(input));
}

TEST(SHA256, HexAlphabet) {
    EXPECT_EQ(SHA256::hex(QByteArray::fromHex("00ab")), QStringLiteral("00ab"));
    EXPECT_EQ(SHA256::hex(QByteArray::fromHex("f00f7e")), QStringLiteral("f00f7e"));
    EXPECT_EQ(SHA256::digest("abc").size(), 32);
}
