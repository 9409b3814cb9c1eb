#include "DownloadProgress.h"
#include "ModelStoreError.h"
#include "ModelTransport.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

TEST(ModelStoreError, Sentences) {
    const struct {
        ModelStoreError error;
        ModelStoreError::Kind kind;
        const char* sentence;
    } cases[] = {
        {ModelStoreError::invalidResponse(s("unsafe tree entry: a/../b")), ModelStoreError::Kind::InvalidResponse,
         "unsafe tree entry: a/../b"},
        {ModelStoreError::unsupportedPlatform(s("linux")), ModelStoreError::Kind::UnsupportedPlatform,
         "model does not support linux"},
        {ModelStoreError::localFileMissing(s("config.json")), ModelStoreError::Kind::LocalFileMissing,
         "required local model file is missing: config.json"},
        {ModelStoreError::notInRepo(s("org/model/config.json")), ModelStoreError::Kind::NotInRepo,
         "org/model/config.json is not in the repo at that revision"},
        {ModelStoreError::integrityCheckFailed(s("w.bin: sha256 mismatch")),
         ModelStoreError::Kind::IntegrityCheckFailed, "integrity check failed for w.bin: sha256 mismatch"},
        {ModelStoreError::io(s("open(/x)")), ModelStoreError::Kind::Io, "open(/x)"},
        {ModelStoreError::invalidSpec(), ModelStoreError::Kind::InvalidSpec, "invalid model specification"},
        {ModelStoreError::wrongLength(s("https://hub/a"), s("more than the 3 bytes the file list gives came")),
         ModelStoreError::Kind::WrongLength, "GET https://hub/a: more than the 3 bytes the file list gives came"},
        {ModelStoreError::tooSlow(s("https://hub/a"), s("less than 32 kB a second came over 120 s")),
         ModelStoreError::Kind::TooSlow, "GET https://hub/a: less than 32 kB a second came over 120 s"},
        {ModelStoreError::diskFull(s("/m/a.part")), ModelStoreError::Kind::DiskFull, "cannot write /m/a.part: the disk is full"},
        {ModelStoreError::stopped(s("GET https://hub/a")), ModelStoreError::Kind::Stopped, "GET https://hub/a: stopped"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.description(), s(c.sentence));
    }
}

TEST(DownloadProgress, Fraction) {
    const struct {
        int64_t completed, total;
        double fraction;
    } cases[] = {{0, 0, 0.0}, {5, 0, 1.0}, {5, -1, 1.0}, {150, 100, 1.0}, {25, 100, 0.25}, {0, 100, 0.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ((DownloadProgress{c.completed, c.total}.fraction()), c.fraction) << c.completed << "/" << c.total;
}

namespace {

class TreeOnlyTransport : public ModelTransport {
public:
    QList<RemoteEntry> tree(const QString&) override { return {}; }
    void download(const QString&, const QString&, std::optional<int64_t>, const ByteCallback&, std::stop_token) override {}
};

}  // namespace

TEST(ModelTransport, TagListingDefaultsToAnError) {
    TreeOnlyTransport transport;
    try {
        transport.tags(s("https://hub/api/models/a/b/refs"));
        FAIL() << "no error";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.kind(), ModelStoreError::Kind::Io);
        EXPECT_EQ(error.description(), s("tag listing not supported by this transport"));
    }
    transport.finishDownloads();
}
