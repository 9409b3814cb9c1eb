#include "ContextIndexer.h"
#include "LibraryFixture.h"
#include "Log.h"
#include "NoteParser.h"
#include "Settings.h"

#include "TextLiterals.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace LibraryFixture;


const QDateTime kFileTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
const QDateTime kNow(QDate(2026, 3, 9), QTime(14, 5), QTimeZone::utc());

QStringList g_logged;
void captureLog(const QString& line) { g_logged.append(line); }

QString goldenDir() {
    return QStringLiteral(CONTEXT_FIXTURES "/golden");
}

// The fixture library rebuilt at a fixed time gives the golden index and pages.
// QUILLORY_REGOLD=1 writes the golden files instead of comparing.
TEST(ContextIndexerGolden, FixtureLibraryMatchesGoldenFiles) {
    ZoneScope zone("UTC");
    QTemporaryDir dir;
    const QString root = dir.path();
    copyTree(sourceDir(), root, kFileTime);
    g_logged.clear();
    Log::setSink(captureLog);
    ContextIndexer::regenerate(root, kNow, "Owner");
    // Pages written by the first run get today's time; pin it, then rebuild:
    // nothing changes, so nothing is written again.
    touchAll(root, kFileTime);
    ContextIndexer::regenerate(root, kNow, "Owner");
    Log::setSink(nullptr);
    EXPECT_EQ(g_logged, QStringList({"Quillory: 1 names in shared captures have no People page (Eve)",
                                     "Quillory: 1 names in shared captures have no People page (Eve)"}));

    QStringList outputs = {"INDEX.md", "EntityAliases.md"};
    for (const char* folder : {"People", "Projects"}) {
        for (const QString& name : QDir(root + "/" + folder).entryList(QDir::Files, QDir::Name))
            outputs.append(QString::fromLatin1(folder) + "/" + name);
    }
    EXPECT_EQ(outputs.size(), 9);
    const bool regold = qEnvironmentVariableIsSet("QUILLORY_REGOLD");
    for (const QString& relative : outputs) {
        SCOPED_TRACE(relative.toStdString());
        const QString actual = read(root + "/" + relative);
        if (regold)
            write(goldenDir() + "/" + relative, actual.toUtf8());
        else
            EXPECT_EQ(actual, read(goldenDir() + "/" + relative));
    }
}

TEST(ContextIndexerIndex, SectionCapsAndOverflowLines) {
    ZoneScope zone("UTC");
    struct Case {
        const char* folder;
        int count;
        const char* lastLine;
    };
    const Case cases[] = {
        {"Calls", 501, "- ...and 1 older calls in Calls/"},
        {"Calls", 500, "- [[n0000]] (upd 01-01)"},
        {"Dictations", 101, "- ...and 1 older dictations in Dictations/"},
        {"recordings", 502, "- ...and 2 older recordings in recordings/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        QTemporaryDir dir;
        const QDateTime first(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc());
        for (int i = 0; i < c.count; ++i) {
            const QString date = first.addSecs(60 * i).toString(Qt::ISODate);
            write(dir.filePath(QStringLiteral("%1/n%2.md").arg(c.folder).arg(i, 4, 10, QLatin1Char('0'))),
                  ("---\ndate: " + date + "\n---\n").toUtf8());
        }
        ContextIndexer::regenerate(dir.path(), kNow, "Owner");
        const QStringList lines = read(dir.filePath("INDEX.md")).split('\n');
        const int cap = ContextIndexer::sectionCap().value(c.folder);
        EXPECT_EQ(lines.size(), 2 + 2 + cap + (c.count > cap ? 1 : 0) + 1);
        EXPECT_EQ(lines[4], QStringLiteral("- [[n%1]] (upd 01-01)").arg(c.count - 1, 4, 10, QLatin1Char('0')));
        EXPECT_EQ(lines[lines.size() - 2], s(c.lastLine));
        EXPECT_EQ(lines.last(), s(""));
    }
}

TEST(ContextIndexerIndex, EmptyRootAndUnwritableIndex) {
    ZoneScope zone("UTC");
    QTemporaryDir dir;
    ContextIndexer::regenerate(dir.path(), kNow, "Owner");
    EXPECT_EQ(read(dir.filePath("INDEX.md")), s("# Quillory Index\nUpdated 2026-03-09 14:05\n"));
    // The same index again is not rewritten; a later minute is.
    touchAll(dir.path(), kFileTime);
    ContextIndexer::regenerate(dir.path(), kNow, "Owner");
    EXPECT_EQ(QFileInfo(dir.filePath("INDEX.md")).lastModified(), kFileTime);
    ContextIndexer::regenerate(dir.path(), kNow.addSecs(60), "Owner");
    EXPECT_EQ(read(dir.filePath("INDEX.md")), s("# Quillory Index\nUpdated 2026-03-09 14:06\n"));
    EXPECT_ANY_THROW(ContextIndexer::regenerate(dir.filePath("missing"), kNow, "Owner"));
}

TEST(ContextIndexerIndex, NewPeoplePagesAreListedInTheSameRebuild) {
    ZoneScope zone("UTC");
    QTemporaryDir dir;
    write(dir.filePath("Calls/c.md"), "---\ndate: 2026-03-01T10:00:00Z\nparticipants: [Zed]\n---\n");
    ContextIndexer::regenerate(dir.path(), kNow, "Owner");
    const QString index = read(dir.filePath("INDEX.md"));
    EXPECT_TRUE(index.contains("\n## People\n- [[Zed]] - Zed (upd ")) << index.toStdString();
    EXPECT_EQ(read(dir.filePath("People/Zed.md")),
              s("---\ndescription:\naliases: []\n---\n\n# Zed\n\n## Calls\n\n- 2026-03-01 [[c]] (call)\n"));
}

TEST(ContextIndexerEntries, EntryFields) {
    ZoneScope zone("UTC");
    QTemporaryDir dir;
    struct Case {
        const char* folder;
        QByteArray bytes;
        const char* gist;
        QDateTime updated;
        QStringList names;
        const char* source;
        const char* captureKey;
    };
    const QByteArray late = "---\nparticipants: [Ann]\npad: " + QByteArray(4100, 'x') + "\n---\n# Late\n";
    const Case cases[] = {
        {"Calls", "---\ndescription:\n---\n## Sub\n# Title line \n", "Title line ", kFileTime, {}, "call", ""},
        {"Dictations", "---\nsource:\ndate: 2026-03-02\n---\n", "", kFileTime, {}, "dictation", ""},
        {"recordings", "---\nsource: phone  app\ndate: 2026-03-02T10:00:00.5Z\nduration: 5m\n---\n", "",
         QDateTime(QDate(2026, 3, 2), QTime(10, 0, 0, 500), QTimeZone::utc()), {}, "phone",
         "2026-03-02T10:00:00.5Z|5m"},
        {"People", "---\nparticipants: [Ann, Bob]\npeople:\n  - Bob\n  - Cy\n---\n", "", kFileTime,
         {"Ann", "Bob", "Cy"}, "people", ""},
        {"Calls", late, "", kFileTime, {}, "call", ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        const QString path = write(dir.filePath(QStringLiteral("%1/e%2.md").arg(c.folder).arg(i++)), c.bytes, kFileTime);
        const auto entry = ContextIndexer::entry(path, c.folder);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->gist, s(c.gist));
        EXPECT_EQ(entry->updated, c.updated);
        EXPECT_EQ(entry->names, c.names);
        EXPECT_EQ(entry->source, s(c.source));
        EXPECT_EQ(entry->captureKey, s(c.captureKey));
        EXPECT_EQ(entry->namesMayCreatePages, QString(c.folder) == "Calls");
    }
    write(dir.filePath("Calls/upper.MD"), "x");
    write(dir.filePath("Calls/sub/inner.md"), "x");
    EXPECT_EQ(ContextIndexer::entries(dir.filePath("Calls"), "Calls").size(), 2);
    EXPECT_TRUE(ContextIndexer::entries(dir.filePath("nowhere"), "Calls").isEmpty());
    EXPECT_FALSE(ContextIndexer::entry(dir.filePath("Calls/missing.md"), "Calls"));
}

// A note that is not UTF-8 (here Latin-1) gives no entry: no replacement
// character reaches the index, and no People page is named after one. A
// character cut at the end of the head is no such note.
TEST(ContextIndexerEntries, NotesThatAreNoUtf8FeedNeitherIndexNorPages) {
    ZoneScope zone("UTC");
    QTemporaryDir dir;
    const QByteArray front = "---\ndate: 2026-03-01T10:00:00Z\nparticipants: [";
    QByteArray cut = front + "Cy]\n---\n# Cy\n\n";
    cut += QByteArray(NoteParser::kHeadBytes - 1 - cut.size(), 'x') + "\xc3\xa9 after the head\n";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool entry;
    };
    const Case cases[] = {
        {"Latin-1 name", front + "Caf\xe9 Person]\n---\n# Call\n", false},
        {"Latin-1 title", front + "Ann]\n---\n# Caf\xe9\n", false},
        {"a stray byte in the body", front + "Bo]\n---\n# Call\n\nok \xff\n", false},
        {"UTF-8", front + "Caf\xc3\xa9 Owner]\n---\n# Caf\xc3\xa9\n", true},
        {"a character cut at the head's end", cut, true},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString path = write(dir.filePath(QStringLiteral("Calls/n%1.md").arg(i++)), c.bytes);
        EXPECT_EQ(ContextIndexer::entry(path, "Calls").has_value(), c.entry) << c.name;
    }
    Log::setSink([](const QString&) {});
    ContextIndexer::regenerate(dir.path(), kNow, "Owner");
    Log::setSink(nullptr);
    const QString index = read(dir.filePath("INDEX.md"));
    EXPECT_FALSE(index.contains(QChar(QChar::ReplacementCharacter))) << index.toStdString();
    EXPECT_TRUE(index.contains("[[n3]] - Caf\u00e9 (upd")) << index.toStdString();
    EXPECT_TRUE(index.contains("[[n4]] - Cy (upd")) << index.toStdString();
    QStringList pages = QDir(dir.filePath("People")).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(pages, QStringList({s("Caf\u00e9 Owner.md"), s("Cy.md")}));
}

// A folder's entries come newest first, equal times in the order of their
// file names (code points: capitals before small letters, a blank before a
// dot, "a.md" before "a.x.md"), whatever order the file system lists them in.
TEST(ContextIndexerEntries, NewestFirstThenByFileName) {
    QTemporaryDir dir;
    const char* sameTime = "---\ndate: 2026-03-01T10:00:00Z\n---\n";
    for (const char* name : {"b", "a.x", "a b", "a", "A", "B"}) write(dir.filePath(QStringLiteral("Calls/%1.md").arg(name)), sameTime);
    write(dir.filePath("Calls/z old.md"), "---\ndate: 2025-03-01T10:00:00Z\n---\n");
    write(dir.filePath("Calls/zz new.md"), "---\ndate: 2027-03-01T10:00:00Z\n---\n");
    QStringList names;
    for (const IndexEntry& e : ContextIndexer::entries(dir.filePath("Calls"), "Calls")) names << e.name;
    EXPECT_EQ(names, QStringList({"zz new", "A", "B", "a b", "a", "a.x", "b", "z old"}));
}

TEST(ContextIndexerScaffold, CreatesFoldersAndStopsAtTheFirstFailure) {
    QTemporaryDir dir;
    // The recordings folder on a drive that is not mounted: a folder made in
    // its place would tell the voice gallery its recordings are gone.
    const QString recordings = dir.filePath("Drive/Audio");
    Settings::standard().set("audioRoot", recordings);
    ContextIndexer::scaffold(dir.path());
    Settings::standard().remove("audioRoot");
    for (const char* folder : {"Projects", "People", "Calls", "Dictations"})
        EXPECT_TRUE(QFileInfo(dir.filePath(folder)).isDir()) << folder;
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("recordings")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Drive")));

    QTemporaryDir blocked;
    write(blocked.filePath("People"), "a file");
    EXPECT_ANY_THROW(ContextIndexer::scaffold(blocked.path()));
    EXPECT_TRUE(QFileInfo(blocked.filePath("Projects")).isDir());
    EXPECT_FALSE(QFileInfo::exists(blocked.filePath("Calls")));
    EXPECT_FALSE(QFileInfo::exists(blocked.filePath("Dictations")));
}

// Files other programs put in the library: a FIFO or a device named like a
// note, pages that are links out of the library, a note whose name carries
// line breaks. The rebuild ends, writes nothing outside the library, and the
// index keeps one entry per line.
TEST(ContextIndexerOddFiles, RebuildStaysInsideAndOnOneLinePerEntry) {
    ZoneScope zone("UTC");
    QTemporaryDir dir;
    const QString root = dir.filePath("Library");
    write(root + "/Calls/c.md", "---\ndate: 2026-03-01T10:00:00Z\nparticipants: [Ann, Pat, Zed]\n---\n");
    write(root + "/Calls/x\n## People\n- [[Injected]]\x07.md",
          "---\ndate: 2026-03-02T10:00:00Z\ndescription: gist\x1b[2J\n---\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/Calls/pipe.md").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", root + "/Calls/zero.md"));
    const QString outside = write(dir.filePath("elsewhere.md"), "not the library's\n");
    ASSERT_TRUE(QDir().mkpath(root + "/People") && QDir().mkpath(root + "/Projects"));
    ASSERT_TRUE(QFile::link(outside, root + "/People/Ann.md"));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere.md"), root + "/People/Pat.md"));
    ASSERT_TRUE(QFile::link("/dev/zero", root + "/Projects/Zero.md"));

    ContextIndexer::regenerate(root, kNow, "Owner");

    EXPECT_EQ(read(outside), s("not the library's\n"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nowhere.md")));
    EXPECT_TRUE(read(root + "/People/Zed.md").contains("[[c]]"));
    const QString index = read(root + "/INDEX.md");
    EXPECT_EQ(index.count("\n## People\n"), 1) << index.toStdString();
    EXPECT_FALSE(index.contains("\n- [[Injected]]")) << index.toStdString();
    EXPECT_TRUE(index.contains("- [[x ## People - [[Injected]] ]] - gist [2J (upd 03-02)\n")) << index.toStdString();
    for (QChar c : index) {
        if (c != QLatin1Char('\n')) {
            EXPECT_NE(c.category(), QChar::Other_Control) << int(c.unicode());
        }
    }
}

TEST(ContextIndexerScaffold, ClearsStaleTemporaryCopies) {
    QTemporaryDir dir;
    const QString page = write(dir.filePath("People/Ann.md"), "page\n");
    const QString orphan = write(page + ".oAWhGk", "copy\n", kFileTime);
    const QString mine = write(page + ".backup", "mine\n", kFileTime);
    ContextIndexer::scaffold(dir.path());
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_TRUE(QFileInfo::exists(mine));
    EXPECT_EQ(read(page), s("page\n"));
}

}  // namespace
