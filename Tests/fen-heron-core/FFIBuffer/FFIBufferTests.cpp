#include "FFIMemory.h"
#include "FFIReader.h"
#include "FFIWriter.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

QByteArray hexBytes(const char* hex) { return QByteArray::fromHex(hex); }

QByteArray ownedBlock(int8_t* pointer, qsizetype length) {
    QByteArray copy(reinterpret_cast<const char*>(pointer), length);
    ffiFree(pointer);
    return copy;
}

}  // namespace

TEST(FFIWriter, ByteLayouts) {
    const struct {
        const char* what;
        std::function<void(FFIWriter&)> write;
        const char* hex;
    } cases[] = {
        {"u32 1", [](FFIWriter& w) { w.u32(1); }, "00000001"},
        {"u32 -1", [](FFIWriter& w) { w.u32(-1); }, "ffffffff"},
        {"u32 2^32", [](FFIWriter& w) { w.u32(4294967296); }, "00000000"},
        {"u64", [](FFIWriter& w) { w.u64(0x0102030405060708ull); }, "0102030405060708"},
        {"f32 1.0", [](FFIWriter& w) { w.f32(1.0f); }, "3f800000"},
        {"f64 1.0", [](FFIWriter& w) { w.f64(1.0); }, "3ff0000000000000"},
        {"f32 array", [](FFIWriter& w) { w.f32Array({1.0f, -2.0f}); }, "000000023f800000c0000000"},
        {"string abc", [](FFIWriter& w) { w.string(s("abc")); }, "00000003616263"},
        {"empty string", [](FFIWriter& w) { w.string(QString()); }, "00000000"},
        {"string é", [](FFIWriter& w) { w.string(u(u"\u00e9")); }, "00000002c3a9"},
        {"raw", [](FFIWriter& w) { w.raw(hexBytes("0a0b")); }, "0a0b"},
    };
    for (const auto& c : cases) {
        FFIWriter writer;
        c.write(writer);
        EXPECT_EQ(writer.bytes.toHex(), QByteArray(c.hex)) << c.what;
    }
}

TEST(FFIMemory, EmittedBlocks) {
    EXPECT_EQ(ownedBlock(FFIWriter().emitted(), 4).toHex(), QByteArray("00000000"));
    FFIWriter writer;
    writer.u32(7);
    EXPECT_EQ(ownedBlock(writer.emitted(), 8).toHex(), QByteArray("0000000400000007"));
    EXPECT_EQ(ownedBlock(ffiCString(s("abc")), 4).toHex(), QByteArray("61626300"));
    EXPECT_EQ(ownedBlock(ffiCString(QString()), 1).toHex(), QByteArray("00"));
    ffiFree(nullptr);
}

TEST(FFIReader, RoundTrip) {
    FFIWriter writer;
    writer.u32(4294967295);
    writer.u64(~0ull);
    writer.f32(-0.5f);
    writer.f64(M_PI);
    writer.f32Array({1.5f, 2.5f});
    writer.string(s("héllo"));
    writer.u32(3);
    writer.raw("xyz");
    writer.u32(2);
    writer.string(s("a"));
    writer.string(QString());
    FFIReader reader(writer.bytes);
    EXPECT_EQ(reader.u32(), 4294967295);
    EXPECT_EQ(reader.u64(), ~0ull);
    EXPECT_EQ(reader.f32(), -0.5f);
    EXPECT_EQ(reader.f64(), M_PI);
    EXPECT_EQ(reader.f32Array(), (QList<float>{1.5f, 2.5f}));
    EXPECT_EQ(reader.string(), s("héllo"));
    EXPECT_EQ(reader.blob(), QByteArray("xyz"));
    EXPECT_EQ(reader.strings(), (QStringList{s("a"), QString()}));
    EXPECT_TRUE(reader.isAtEnd());
}

TEST(FFIReader, ShortAndForeignBuffers) {
    {
        FFIReader reader(hexBytes("0102"));
        EXPECT_EQ(reader.u32(), 0);
        EXPECT_TRUE(reader.isAtEnd());
        EXPECT_EQ(reader.string(), QString());
        EXPECT_EQ(reader.f64(), 0.0);
    }
    {
        // A count of 3 with only two floats behind it: the floats stay unread.
        FFIReader reader(hexBytes("00000003") + QByteArray(8, '\1'));
        EXPECT_TRUE(reader.f32Array().isEmpty());
        EXPECT_EQ(reader.remaining(), 8);
    }
    {
        FFIReader reader(hexBytes("00000002ff61"));
        EXPECT_EQ(reader.string(), u(u"\ufffda"));
    }
    {
        // Counts larger than the buffer could hold build nothing.
        FFIReader strings(hexBytes("ffffffff00000001"));
        EXPECT_TRUE(strings.strings().isEmpty());
        EXPECT_EQ(strings.remaining(), 4);
        FFIReader blob(hexBytes("ffffffff0102"));
        EXPECT_TRUE(blob.blob().isEmpty());
        EXPECT_TRUE(blob.isAtEnd());
        FFIReader text(hexBytes("7fffffff41"));
        EXPECT_TRUE(text.string().isEmpty());
    }
    {
        // A string cut short comes back empty, and so do all after it.
        FFIReader reader(hexBytes("00000002" "00000001" "61" "00000005" "6263"));
        EXPECT_EQ(reader.strings(), (QStringList{s("a"), QString()}));
    }
}

TEST(FFIReader, Construction) {
    const struct {
        const char* what;
        FFIReader reader;
        const char* hex;
    } cases[] = {
        {"prefix longer than rest", FFIReader::lengthPrefixed(hexBytes("000000050102")), "0102"},
        {"prefix shorter than rest", FFIReader::lengthPrefixed(hexBytes("000000010102")), "01"},
        {"too short for a prefix", FFIReader::lengthPrefixed(hexBytes("000000")), ""},
        {"null pointer", FFIReader(nullptr, 4), ""},
        {"negative length", FFIReader(reinterpret_cast<const uint8_t*>("ab"), -1), ""},
        {"pointer copy", FFIReader(reinterpret_cast<const uint8_t*>("ab"), 2), "6162"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reader.bytes().toHex(), QByteArray(c.hex)) << c.what;
        EXPECT_EQ(c.reader.isEmpty(), c.reader.bytes().isEmpty()) << c.what;
        EXPECT_EQ(c.reader.isAtEnd(), c.reader.bytes().isEmpty()) << c.what;
    }
}
