#include "FileSizeLimit.h"
#include "FoundationFileSystem.h"
#include "ModelStoreError.h"
#include "POSIXFileSystem.h"
#include "SHA256.h"
#include "TextLiterals.h"
#include "ThrownText.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct FileSystemCase {
    const char* name;
    std::function<std::unique_ptr<FileSystem>(const QString& root)> make;
};

const FileSystemCase fileSystemCases[] = {
    {"foundation", [](const QString& root) { return std::make_unique<FoundationFileSystem>(root); }},
    {"posix", [](const QString& root) { return std::make_unique<POSIXFileSystem>(root); }},
};

}  // namespace

TEST(FileSystems, SharedBehaviour) {
    for (const auto& c : fileSystemCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto fs = c.make(dir.path());
        const QString root = dir.path();
        EXPECT_EQ(fs->defaultCacheRoot(), root);

        fs->makeDirectory(root + s("/a/b/c"));
        fs->makeDirectory(root + s("/a/b/c"));
        EXPECT_TRUE(fs->exists(root + s("/a/b/c")));

        const QString file = root + s("/a/b/c/f.bin");
        EXPECT_FALSE(fs->exists(file));
        EXPECT_EQ(fs->size(file), std::nullopt);
        fs->write(file, "abc");
        EXPECT_TRUE(fs->exists(file));
        EXPECT_EQ(fs->size(file), 3);
        EXPECT_EQ(fs->read(file), QByteArray("abc"));
        EXPECT_EQ(fs->digest(file),
                  (FileSystem::Digest{3, s("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")}));

        fs->write(file, QByteArray());
        EXPECT_EQ(fs->digest(file), (FileSystem::Digest{0, SHA256::hexDigest(QByteArray())}));

        // A move replaces what is at the destination.
        const QString other = root + s("/other.bin");
        fs->write(other, "old");
        fs->write(file, "new");
        fs->move(file, other);
        EXPECT_FALSE(fs->exists(file));
        EXPECT_EQ(fs->read(other), QByteArray("new"));

        fs->remove(other);
        fs->remove(other);
        EXPECT_FALSE(fs->exists(other));
        EXPECT_FALSE(thrownText([&] { fs->read(root + s("/missing")); }).isEmpty());
        EXPECT_FALSE(thrownText([&] { fs->move(root + s("/missing"), other); }).isEmpty());
        EXPECT_FALSE(thrownText([&] { fs->write(root + s("/no/such/folder/f"), "x"); }).isEmpty());
    }
}

// A full disk (here a file size limit) fails the write loudly and leaves the
// old file whole, with no temporary file beside it; with room the same write
// goes through.
TEST(FileSystems, AWriteOnAFullDiskKeepsTheOldFile) {
    for (const bool posix : {false, true}) {
        SCOPED_TRACE(posix ? "posix" : "foundation");
        QTemporaryDir dir;
        std::unique_ptr<FileSystem> fs;
        if (posix) fs = std::make_unique<POSIXFileSystem>(dir.path());
        else fs = std::make_unique<FoundationFileSystem>(dir.path());
        const QString file = dir.filePath(s("manifest.json"));
        const QByteArray before(8192, 'o');
        // Less than Qt's write buffer: a buffered write would fail only at the flush.
        const QByteArray after(12 * 1024, 'n');
        fs->write(file, before);
        {
            FileSizeLimit limit(4096);
            if (!limit.set()) GTEST_SKIP() << "cannot limit file sizes here (setrlimit RLIMIT_FSIZE refused)";
            EXPECT_FALSE(thrownText([&] { fs->write(file, after); }).isEmpty());
        }
        EXPECT_TRUE(fs->read(file) == before) << "the old file is whole";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{s("manifest.json")});
        fs->write(file, after);
        EXPECT_TRUE(fs->read(file) == after);
    }
}

TEST(FileSystems, PosixFailureTexts) {
    QTemporaryDir dir;
    const POSIXFileSystem fs(dir.path());
    const QString missing = dir.path() + s("/missing");
    const QString blocked = dir.path() + s("/plain");
    fs.write(blocked, "x");
    const struct {
        const char* what;
        std::function<void()> action;
        QString text;
    } cases[] = {
        {"mkdir", [&] { fs.makeDirectory(blocked + s("/sub/deeper")); }, s("mkdir(") + blocked + s("/sub)")},
        {"read", [&] { fs.read(missing); }, s("open(") + missing + s(")")},
        {"digest", [&] { fs.digest(missing); }, s("open(") + missing + s(")")},
        {"write", [&] { fs.write(missing + s("/f"), "x"); }, s("create(") + missing + s("/f)")},
        {"move", [&] { fs.move(missing, blocked); }, s("rename(") + missing + s(" -> ") + blocked + s(")")},
        {"read folder", [&] { fs.read(dir.path()); }, s("read(") + dir.path() + s(")")},
    };
    for (const auto& c : cases) {
        try {
            c.action();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const ModelStoreError& error) {
            EXPECT_EQ(error.kind(), ModelStoreError::Kind::Io) << c.what;
            EXPECT_EQ(error.description(), c.text) << c.what;
        }
    }
    // The failed move still removed its destination first.
    EXPECT_FALSE(fs.exists(blocked));
}

TEST(FileSystems, PosixRelativeFoldersListingAndRemoval) {
    QTemporaryDir dir;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const POSIXFileSystem fs(s("unused"));
    fs.makeDirectory(s("one//two/three/"));
    fs.makeDirectory(s("one/two/three"));
    const bool made = QDir(dir.path() + s("/one/two/three")).exists();
    QDir::setCurrent(before);
    EXPECT_TRUE(made);

    fs.write(dir.path() + s("/one/f"), "x");
    EXPECT_TRUE(fs.listDirectory(dir.path() + s("/one")).isEmpty());
    fs.remove(dir.path() + s("/one/two/three"));
    EXPECT_TRUE(fs.exists(dir.path() + s("/one/two/three")));
}

TEST(FileSystems, FoundationRootsListingAndRemoval) {
    EXPECT_EQ(FoundationFileSystem(s("/some/root")).defaultCacheRoot(), s("/some/root"));
    EXPECT_EQ(FoundationFileSystem(QString()).defaultCacheRoot(),
              QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    EXPECT_EQ(FoundationFileSystem(QString()).cacheRoot(), std::nullopt);

    QTemporaryDir dir;
    const FoundationFileSystem fs(dir.path());
    const QString folder = dir.path() + s("/m");
    fs.makeDirectory(folder + s("/sub"));
    fs.write(folder + s("/a"), "1");
    fs.write(folder + s("/.hidden"), "2");
    QStringList names = fs.listDirectory(folder);
    names.sort();
    EXPECT_EQ(names, (QStringList{s(".hidden"), s("a"), s("sub")}));
    EXPECT_TRUE(fs.listDirectory(dir.path() + s("/missing")).isEmpty());
    EXPECT_EQ(fs.size(dir.path() + s("/missing")), std::nullopt);
    EXPECT_EQ(thrownText([&] { fs.digest(dir.path() + s("/missing")); }), s("cannot open ") + dir.path() + s("/missing"));

    // Removing a link leaves its target, and a folder goes with its content.
    const QString target = dir.path() + s("/target");
    fs.makeDirectory(target);
    fs.write(target + s("/keep"), "k");
    ASSERT_TRUE(QFile::link(target, dir.path() + s("/link")));
    fs.remove(dir.path() + s("/link"));
    EXPECT_FALSE(fs.exists(dir.path() + s("/link")));
    EXPECT_EQ(fs.read(target + s("/keep")), QByteArray("k"));
    fs.remove(folder);
    EXPECT_FALSE(fs.exists(folder));
}

TEST(FileSystems, LargeFileDigestMatchesSha256sum) {
    QTemporaryDir dir;
    const QString path = dir.path() + s("/large.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int mb = 0; mb < 100; ++mb) {
            for (qsizetype i = 0; i < block.size(); ++i)
                block[i] = char((i * 7 + mb * 13) & 0xff);
            ASSERT_EQ(file.write(block), block.size());
        }
        ASSERT_EQ(file.write("tail"), 4);
    }
    const auto run = ToolRun::check(s("sha256sum"), {path});
    const QString expected = QString::fromLatin1(run.standardOutput.left(64));
    const int64_t size = 100 * (int64_t(1) << 20) + 4;
    for (const auto& c : fileSystemCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make(dir.path())->digest(path), (FileSystem::Digest{size, expected}));
    }
}
