#include "Glossel.h"
#include "GlosselError.h"
#include "GlosselFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

FixtureModel small() {
    FixtureModel f;
    f.labels = {QStringLiteral("en"), QStringLiteral("pl")};
    f.numBuckets = 4;
    f.dim = 2;
    f.embedding = std::vector<int8_t>(8, 1);
    f.weight = {0.5f, 0.5f, -0.5f, -0.5f};
    f.bias = {0.0f, 0.0f};
    return f;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray bytesOf(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

template <typename F>
GlosselError glosselError(F&& f) {
    try {
        f();
    } catch (const GlosselError& e) {
        return e;
    }
    ADD_FAILURE() << "no GlosselError";
    return GlosselError::bundledModelMissing();
}

}  // namespace

TEST(GlosselLoading, FromDirectoryAndFiles) {
    QTemporaryDir dir;
    const FixtureModel f = small();
    write(dir.filePath(QStringLiteral("glossel_meta.json")), f.metadataJSON().toUtf8());
    write(dir.filePath(QStringLiteral("glossel_int8.bin")), bytesOf(f.weightBytes()));
    const Glossel g = Glossel::fromDirectory(dir.path());
    EXPECT_EQ(g.metadata().labels, f.labels);
    EXPECT_EQ(g.detect(QStringLiteral("some text here"), 3).candidates.size(), 2u);
    EXPECT_NO_THROW(Glossel::fromFiles(dir.filePath(QStringLiteral("glossel_int8.bin")),
                                       dir.filePath(QStringLiteral("glossel_meta.json"))));
}

TEST(GlosselLoading, FileErrorsComeBeforeModelErrors) {
    QTemporaryDir dir;
    const FixtureModel f = small();
    // Weights present, metadata missing: a file error, not a model error.
    write(dir.filePath(QStringLiteral("glossel_int8.bin")), QByteArray("x"));
    EXPECT_THROW(Glossel::fromDirectory(dir.path()), ModelFileError);
    // Metadata that is not UTF-8 is a reading error too.
    write(dir.filePath(QStringLiteral("glossel_meta.json")), QByteArray("{\"labels\":[\"\xff\"]}"));
    EXPECT_THROW(Glossel::fromDirectory(dir.path()), ModelFileError);
    // Valid JSON without "dim".
    write(dir.filePath(QStringLiteral("glossel_meta.json")),
          QByteArray(R"({"labels":["en"],"num_buckets":4,"ngram_orders":[1],"embed_scale":1})"));
    const GlosselError missing = glosselError([&] { Glossel::fromDirectory(dir.path()); });
    EXPECT_EQ(missing.kind(), GlosselError::Kind::MalformedMetadata);
    EXPECT_TRUE(missing.description().endsWith(missing.detail()));
    EXPECT_TRUE(missing.detail().contains(QStringLiteral("dim")));
    // One byte short.
    write(dir.filePath(QStringLiteral("glossel_meta.json")), f.metadataJSON().toUtf8());
    auto shortBytes = f.weightBytes();
    shortBytes.pop_back();
    write(dir.filePath(QStringLiteral("glossel_int8.bin")), bytesOf(shortBytes));
    const GlosselError size = glosselError([&] { Glossel::fromDirectory(dir.path()); });
    EXPECT_EQ(size.description(), QStringLiteral("weights file is 31 bytes, expected 32 for this metadata"));
}

TEST(GlosselLoading, ZeroBucketsIsMalformedNotADivision) {
    FixtureModel f = small();
    f.numBuckets = 0;
    f.embedding.clear();
    const GlosselError e = glosselError([&] { Glossel(f.metadataJSON(), f.weightBytes()); });
    EXPECT_EQ(e.kind(), GlosselError::Kind::MalformedMetadata);
    EXPECT_TRUE(e.description().startsWith(QStringLiteral("glossel_meta.json is missing or malformed: ")));
}

TEST(GlosselLoading, BundledModelIsFoundBesideTheExecutable) {
    const QStringList paths = Glossel::bundleSearchPaths();
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_TRUE(paths.front().endsWith(QStringLiteral("share/quillory/FenHeron_Glossel")));
    EXPECT_EQ(GlosselError::bundledModelMissing().description(),
              QStringLiteral("the bundled model resources are missing from the package bundle"));
}
