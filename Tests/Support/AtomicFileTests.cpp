#include "AtomicFile.h"
#include "FileSizeLimit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A disk with 4 KiB left: whatever the writer, the old file stays whole and
// the failure is reported, with no temporary copy left beside it.
TEST(AtomicFileFullDisk, FailsLoudlyAndKeepsTheOldFile) {
    struct Case {
        const char* name;
        bool existing;
        bool text;
    };
    const Case cases[] = {
        {"bytes over an old note", true, false},
        {"text over an old note", true, true},
        {"a new file", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("Note.md");
        if (c.existing) put(path, "---\nstatus: done\n---\n\nThe transcript.\n");
        const QByteArray before = contents(path);
        const QByteArray big(64 * 1024, 'x');
        {
            FileSizeLimit limit(4096);
            if (!limit.set()) GTEST_SKIP() << "cannot limit file sizes here (setrlimit RLIMIT_FSIZE refused)";
            if (c.text)
                EXPECT_THROW(AtomicFile::writeText(path, QString::fromLatin1(big)), AtomicFile::WriteError);
            else
                EXPECT_THROW(AtomicFile::write(path, big), AtomicFile::WriteError);
        }
        EXPECT_EQ(contents(path), before);
        EXPECT_EQ(entries(dir.path()), c.existing ? QStringList{"Note.md"} : QStringList{});
    }
}

TEST(AtomicFileTargets, OnlyRegularFilesAndLinksInsideTheLibrary) {
    QTemporaryDir dir;
    const QString root = dir.filePath("Library");
    const QString outside = dir.filePath("elsewhere.md");
    ASSERT_TRUE(QDir().mkpath(root + "/People"));
    put(outside, "someone else's file\n");
    put(root + "/People/Real.md", "real\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/People/Pipe.md").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(outside, root + "/People/Out.md"));
    ASSERT_TRUE(QFile::link("/dev/zero", root + "/People/Zero.md"));
    ASSERT_TRUE(QFile::link(root + "/People/Real.md", root + "/People/In.md"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.md"), root + "/People/Dangling.md"));
    ASSERT_TRUE(QDir().mkpath(root + "/People/Folder.md"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("OtherProjects")));
    ASSERT_TRUE(QFile::link(dir.filePath("OtherProjects"), root + "/Projects"));

    struct Case {
        const char* name;
        bool written;
        QString readBack;  // the file whose content the write would change
    };
    const Case cases[] = {
        {"Pipe.md", false, {}},
        {"Out.md", false, outside},
        {"Zero.md", false, {}},
        {"Dangling.md", false, {}},
        {"Folder.md", false, {}},
        {"In.md", true, root + "/People/Real.md"},
        {"New.md", true, root + "/People/New.md"},
        {"../Projects/Linked.md", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = root + "/People/" + c.name;
        const QByteArray before = c.readBack.isEmpty() ? QByteArray() : contents(c.readBack);
        if (c.written) {
            EXPECT_NO_THROW(AtomicFile::writeText(path, "## Calls\n", AtomicFile::Folder::MustExist, root));
            EXPECT_EQ(contents(c.readBack), "## Calls\n");
        } else {
            EXPECT_THROW(AtomicFile::writeText(path, "## Calls\n", AtomicFile::Folder::MustExist, root),
                         AtomicFile::WriteError);
            if (!c.readBack.isEmpty()) {
                EXPECT_EQ(contents(c.readBack), before);
            }
        }
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere.md")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("OtherProjects/Linked.md")));
    EXPECT_TRUE(QFileInfo(root + "/People/In.md").isSymLink());
    EXPECT_TRUE(QFileInfo(root + "/People/Pipe.md").exists());
    // Outside the library's own writes, a link to a file is followed as before.
    EXPECT_NO_THROW(AtomicFile::writeText(root + "/People/Out.md", "settings\n"));
    EXPECT_EQ(contents(outside), "settings\n");
}

TEST(AtomicFileReads, RegularFilesOnlyWithoutBlocking) {
    QTemporaryDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.md")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.md")));
    put(dir.filePath("note.md"), "note\n");
    EXPECT_FALSE(AtomicFile::read(dir.filePath("pipe.md")));
    EXPECT_FALSE(AtomicFile::readText(dir.filePath("zero.md")));
    EXPECT_FALSE(AtomicFile::read(dir.path()));
    EXPECT_EQ(AtomicFile::read(dir.filePath("note.md")), QByteArray("note\n"));
}

TEST(AtomicFileModes, CreatedForTheOwnerOnly) {
    QTemporaryDir dir;
    const QString deep = dir.filePath("a/b/c.json");
    AtomicFile::write(deep, "{}");
    EXPECT_EQ(modeOf(deep), mode_t(0600));
    EXPECT_EQ(modeOf(dir.filePath("a")), mode_t(0700));
    EXPECT_EQ(modeOf(dir.filePath("a/b")), mode_t(0700));
    // An existing file keeps the mode its owner gave it.
    const QString shared = dir.filePath("shared.md");
    put(shared, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0644), 0);
    AtomicFile::write(shared, "new");
    EXPECT_EQ(modeOf(shared), mode_t(0644));
    EXPECT_TRUE(AtomicFile::makeFolders(dir.filePath("a/b")));
    put(dir.filePath("file"), "");
    EXPECT_FALSE(AtomicFile::makeFolders(dir.filePath("file/sub")));
}

TEST(AtomicFileLineEnds, ReadAsLineFeedsWrittenInTheFilesOwn) {
    struct Case {
        const char* name;
        std::optional<QByteArray> before;
        QByteArray after;
    };
    const Case cases[] = {
        {"CR LF note", QByteArray("---\r\nstatus: recorded\r\n---\r\nBody\r\n"), "---\r\nstatus: done\r\n---\r\nBody\r\nMore\r\n"},
        {"line-feed note", QByteArray("---\nstatus: recorded\n---\nBody\n"), "---\nstatus: done\n---\nBody\nMore\n"},
        {"new note", std::nullopt, "---\nstatus: done\n---\nBody\nMore\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("n.md");
        if (c.before) {
            put(path, *c.before);
            EXPECT_EQ(AtomicFile::readText(path), QString("---\nstatus: recorded\n---\nBody\n"));
        }
        AtomicFile::writeText(path, "---\nstatus: done\n---\nBody\nMore\n");
        EXPECT_EQ(contents(path), c.after);
    }
}

// A note is written over only while it is there: one moved away meanwhile
// (to the Trash) is not written back, and the caller hears that it is gone.
TEST(AtomicFileReplace, WritesOnlyOverTheFileThatIsThere) {
    struct Case {
        const char* name;
        const char* path;
        enum { written, gone, refused } outcome;
        QByteArray after;  // of the file written, CR LF kept
    };
    const Case cases[] = {
        {"a note", "Note.md", Case::written, "---\r\nstatus: done\r\n---\r\n"},
        {"a link to a note", "Linked.md", Case::written, "---\r\nstatus: done\r\n---\r\n"},
        {"a note trashed", "Trashed.md", Case::gone, {}},
        {"a link whose note was trashed", "Dangling.md", Case::gone, {}},
        {"a folder that went", "Gone/Note.md", Case::gone, {}},
        {"a folder", "Folder.md", Case::refused, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString note = dir.filePath("Note.md");
        put(note, "---\r\nstatus: recorded\r\n---\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(note).constData(), 0644), 0);
        ASSERT_TRUE(QFile::link(note, dir.filePath("Linked.md")));
        ASSERT_TRUE(QFile::link(dir.filePath("Trashed.md"), dir.filePath("Dangling.md")));
        ASSERT_TRUE(QDir().mkpath(dir.filePath("Folder.md")));
        const QStringList before = entries(dir.path());
        const QString path = dir.filePath(c.path);
        switch (c.outcome) {
        case Case::written:
            EXPECT_NO_THROW(AtomicFile::replaceText(path, "---\nstatus: done\n---\n"));
            EXPECT_EQ(contents(note), c.after);
            EXPECT_EQ(modeOf(note), mode_t(0644));
            break;
        case Case::gone:
            EXPECT_THROW(AtomicFile::replaceText(path, "---\nstatus: done\n---\n"), AtomicFile::Gone);
            break;
        case Case::refused:
            try {
                AtomicFile::replace(path, "x");
                ADD_FAILURE() << "written";
            } catch (const AtomicFile::Gone&) {
                ADD_FAILURE() << "taken for gone";
            } catch (const AtomicFile::WriteError&) {
            }
            break;
        }
        EXPECT_EQ(entries(dir.path()), before) << "a file made or a copy left";
        EXPECT_TRUE(QFileInfo(dir.filePath("Linked.md")).isSymLink());
        if (c.outcome != Case::written) {
            EXPECT_EQ(contents(note), "---\r\nstatus: recorded\r\n---\r\n");
        }
    }
}

TEST(AtomicFileTemporaries, StaleCopiesOfKilledWritesGo) {
    QTemporaryDir dir;
    const QString people = dir.filePath("People");
    ASSERT_TRUE(QDir().mkpath(people));
    put(people + "/Ann.md", "page\n");
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    const Case cases[] = {
        {"Ann.md.oAWhGk", true, true},    // what a killed write leaves
        {"Ann.md.X7q2ZL", false, false},  // a write may still be finishing it
        {"Ann.md.backup", true, false},   // the owner's own copies
        {"Ann.md.Backup", true, false},
        {"Ann.md.BACKUP", true, false},
        {"Ann.md.202401", true, false},
        {"Bob.md.oAWhGk", true, false},   // no page it belongs to
        {"Ann.txt.oAWhGk", true, false},
    };
    const QDateTime past = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const Case& c : cases) {
        put(people + "/" + c.name, "copy\n");
        if (c.old) {
            QFile file(people + "/" + c.name);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
        }
    }
    EXPECT_EQ(AtomicFile::clearStaleTemporaries(people, std::chrono::minutes(1)), 1);
    for (const Case& c : cases) EXPECT_EQ(QFileInfo::exists(people + "/" + c.name), !c.removed) << c.name;
    EXPECT_EQ(contents(people + "/Ann.md"), "page\n");
    EXPECT_EQ(AtomicFile::clearStaleTemporaries(dir.filePath("missing"), std::chrono::minutes(1)), 0);
}

}  // namespace
