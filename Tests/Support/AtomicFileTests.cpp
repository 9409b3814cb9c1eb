#include "AtomicFile.h"
#include "FileSizeLimit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/xattr.h>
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

std::optional<QByteArray> attribute(const QString& path, const char* name) {
    const QByteArray native = QFile::encodeName(path);
    QByteArray value(4096, '\0');
    const ssize_t n = ::getxattr(native.constData(), name, value.data(), size_t(value.size()));
    if (n < 0) return std::nullopt;
    value.resize(n);
    return value;
}

// An ACL that gives one other user read and write: owner rw, that user rw,
// group r, mask rw, others nothing (the kernel's little-endian form).
QByteArray aclForUser(quint32 uid) {
    QByteArray acl;
    const auto put32 = [&acl](quint32 v) { for (int i = 0; i < 4; ++i) acl.append(char((v >> (8 * i)) & 0xff)); };
    const auto put16 = [&acl](quint16 v) { for (int i = 0; i < 2; ++i) acl.append(char((v >> (8 * i)) & 0xff)); };
    const auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        put16(tag);
        put16(perm);
        put32(id);
    };
    put32(2);
    entry(0x01, 6, 0xffffffff);
    entry(0x02, 6, uid);
    entry(0x04, 4, 0xffffffff);
    entry(0x10, 6, 0xffffffff);
    entry(0x20, 0, 0xffffffff);
    return acl;
}

// A rewrite keeps what the owner set on the note besides its text: its
// mode, its group, its extended attributes and its ACL.
TEST(AtomicFileReplace, KeepsTheFilesGroupAttributesAndACL) {
    QTemporaryDir dir;
    const QString note = dir.filePath("Note.md");
    put(note, "---\nstatus: recorded\n---\n");
    const QByteArray native = QFile::encodeName(note);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    // A group other than the one a new file gets: any for the superuser, one
    // of the owner's own groups otherwise.
    gid_t group = ::getegid();
    if (::geteuid() == 0) {
        group = 4343;
    } else {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        for (int i = 0; i < count; ++i)
            if (groups[i] != ::getegid()) group = groups[i];
    }
    ASSERT_EQ(::chown(native.constData(), uid_t(-1), group), 0);
    const bool attributes = ::setxattr(native.constData(), "user.quillory.tag", "kept", 4, 0) == 0;
    const QByteArray acl = aclForUser(4242);
    const bool acls = ::setxattr(native.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) == 0;
    const std::optional<QByteArray> aclBefore = attribute(note, "system.posix_acl_access");
    struct stat before {};
    ASSERT_EQ(::stat(native.constData(), &before), 0);  // an ACL's mask shows in the group's bits

    AtomicFile::rewriteText(note, [](const QString& text) -> std::optional<QString> {
        return QString(text).replace("recorded", "analyzed");
    });
    EXPECT_EQ(contents(note), "---\nstatus: analyzed\n---\n");
    struct stat after {};
    ASSERT_EQ(::stat(native.constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_gid, group);
    if (attributes) {
        EXPECT_EQ(attribute(note, "user.quillory.tag"), QByteArray("kept"));
    }
    if (acls) {
        EXPECT_EQ(attribute(note, "system.posix_acl_access"), aclBefore);
    }
    if (!attributes || !acls || group == ::getegid())
        GTEST_SKIP() << "this file system or user keeps no extended attributes, ACLs or other groups: only part was checked";
}

// An editor's save lands between a write's read and its swap: the write
// reads the note again and builds on the save, which stays. A swap asked to
// write over bytes the file no longer holds writes nothing.
TEST(AtomicFileReplace, ASaveMadeMeanwhileIsBuiltOnNotWrittenOver) {
    QTemporaryDir dir;
    const QString note = dir.filePath("Note.md");
    put(note, "---\nstatus: recorded\n---\n");
    int calls = 0;
    const auto written = AtomicFile::rewriteText(note, [&](const QString& text) -> std::optional<QString> {
        if (++calls == 1) AtomicFile::write(note, "---\nstatus: recorded\n---\n\nThe owner's line.\n");
        return QString(text).replace("recorded", "analyzed");
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(contents(note), "---\nstatus: analyzed\n---\n\nThe owner's line.\n");
    EXPECT_EQ(written, QString("---\nstatus: analyzed\n---\n\nThe owner's line.\n"));

    const QStringList before = entries(dir.path());
    EXPECT_THROW(AtomicFile::replace(note, "over", QByteArray("what it no longer holds")), AtomicFile::Changed);
    EXPECT_EQ(contents(note), "---\nstatus: analyzed\n---\n\nThe owner's line.\n");
    EXPECT_EQ(entries(dir.path()), before) << "a copy left";
}

// A note its owner protects is left as it is, whoever writes: one without
// its owner's write bit, one of another user (the superuser's writes would
// pass the kernel's checks: the file's own owner and mode are judged), and
// one in a folder that cannot be written.
TEST(AtomicFileReplace, AProtectedFileIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::function<bool(const QString& note, const QString& folder)> protect;  // false: not possible here
        const char* why;
    };
    const Case cases[] = {
        {"read-only", [](const QString& note, const QString&) { return ::chmod(QFile::encodeName(note).constData(), 0444) == 0; },
         "it is read-only"},
        {"in a read-only folder",
         [](const QString&, const QString& folder) { return ::chmod(QFile::encodeName(folder).constData(), 0555) == 0; },
         "is read-only"},
        {"another user's",
         [](const QString& note, const QString&) {
             return ::geteuid() == 0 && ::chown(QFile::encodeName(note).constData(), 4242, 4242) == 0;
         },
         "it belongs to the user "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString folder = dir.filePath("Calls");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString note = folder + "/Note.md";
        put(note, "---\nstatus: recorded\n---\n");
        if (!c.protect(note, folder)) {
            GTEST_SKIP() << c.name << " needs the superuser";
        }
        const QStringList before = entries(folder);
        try {
            AtomicFile::rewriteText(note, [](const QString& text) -> std::optional<QString> { return text + "more\n"; });
            ADD_FAILURE() << "written";
        } catch (const AtomicFile::Protected& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(c.why)) << error.what();
        }
        EXPECT_THROW(AtomicFile::replace(note, "x"), AtomicFile::Protected);
        EXPECT_TRUE(AtomicFile::protection(note).value_or(QString()).contains(c.why));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        EXPECT_EQ(contents(note), "---\nstatus: recorded\n---\n");
        EXPECT_EQ(entries(folder), before) << "a copy left";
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
