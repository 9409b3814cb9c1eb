#include "AtomicFile.h"
#include "FileSizeLimit.h"
#include "Log.h"
#include "Settings.h"
#include "SettingsSandbox.h"
#include "WriteBesideReads.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(Settings, TypedReadsAndEnvironmentOverride) {
    SettingsSandbox sandbox;
    const Settings settings = sandbox.settings();
    settings.set(QStringLiteral("contextRoot"), QStringLiteral("~/Notes"));
    settings.set(QStringLiteral("autoRecordCalls"), false);
    settings.set(QStringLiteral("cleanupServerPort"), 8790);
    settings.set(QStringLiteral("empty"), QString());

    EXPECT_EQ(settings.string(QStringLiteral("contextRoot")), QStringLiteral("~/Notes"));
    EXPECT_FALSE(settings.boolean(QStringLiteral("autoRecordCalls"), true));
    EXPECT_TRUE(settings.boolean(QStringLiteral("missing"), true));
    EXPECT_EQ(settings.integer(QStringLiteral("cleanupServerPort")), 8790);
    EXPECT_FALSE(settings.nonEmptyString(QStringLiteral("empty")));
    EXPECT_FALSE(settings.string(QStringLiteral("missing")));

    Env env;
    EXPECT_EQ(settings.stringWithOverride(QStringLiteral("contextRoot"), QStringLiteral("X"), env), QStringLiteral("~/Notes"));
    env.set(QStringLiteral("X"), QString());
    EXPECT_EQ(settings.stringWithOverride(QStringLiteral("contextRoot"), QStringLiteral("X"), env), QStringLiteral("~/Notes"))
        << "an empty variable counts as absent";
    env.set(QStringLiteral("X"), QStringLiteral("/elsewhere"));
    EXPECT_EQ(settings.stringWithOverride(QStringLiteral("contextRoot"), QStringLiteral("X"), env), QStringLiteral("/elsewhere"));

    settings.remove(QStringLiteral("contextRoot"));
    EXPECT_FALSE(settings.contains(QStringLiteral("contextRoot")));
}

TEST(Settings, ObserversHearEverySetAndRemove) {
    SettingsSandbox sandbox;
    QStringList heard;
    const int id = Settings::observe([&](const QString& key) { heard << key; });
    sandbox.settings().set(QStringLiteral("dictationModel"), QStringLiteral("base"));
    sandbox.settings().remove(QStringLiteral("dictationModel"));
    QTemporaryDir dir;
    Settings::atFile(dir.filePath(QStringLiteral("other.conf"))).set(QStringLiteral("x"), 1);
    Settings::stopObserving(id);
    sandbox.settings().set(QStringLiteral("dictationModel"), QStringLiteral("small"));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("dictationModel"), QStringLiteral("dictationModel"), QStringLiteral("x")}));
}

TEST(Settings, SandboxStartsEmpty) {
    {
        SettingsSandbox first;
        first.settings().set(QStringLiteral("k"), QStringLiteral("v"));
    }
    SettingsSandbox second;
    EXPECT_FALSE(second.settings().contains(QStringLiteral("k")));
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QMap<QString, QVariant> everything(const QString& path) {
    QSettings store(path, QSettings::IniFormat);
    QMap<QString, QVariant> values;
    for (const QString& key : store.allKeys()) values.insert(key, store.value(key));
    return values;
}

QStringList& settingsLog() {
    static QStringList lines;
    return lines;
}

// A settings file of about 9 KB on a disk with 4 KiB left: every write fails
// loudly, in the log, and leaves the file as it was, with nothing beside it.
TEST(SettingsFullDisk, WritesFailLoudlyAndKeepTheFile) {
    const struct {
        const char* name;
        std::function<bool(const Settings&)> write;
        const char* logged;
    } cases[] = {
        {"a new key", [](const Settings& store) { return store.set(QStringLiteral("added"), QStringLiteral("value")); },
         "Quillory: setting added not saved: "},
        {"a changed key", [](const Settings& store) { return store.set(QStringLiteral("key10"), QStringLiteral("short")); },
         "Quillory: setting key10 not saved: "},
        {"a removed key", [](const Settings& store) { return store.remove(QStringLiteral("key10")); },
         "Quillory: setting key10 not removed: "},
        {"a removed group", [](const Settings& store) { return store.remove(QStringLiteral("speechServers")); },
         "Quillory: setting speechServers not removed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsSandbox sandbox;
        const Settings store = sandbox.settings();
        for (int i = 0; i < 60; ++i) store.set(QStringLiteral("key%1").arg(i), QString(140, QLatin1Char('a' + i % 26)));
        store.set(QStringLiteral("speechServers/local"), QStringLiteral("http://127.0.0.1:8790"));
        const QString path = store.filePath();
        const QByteArray before = bytesOf(path);
        ASSERT_GT(before.size(), 8192);
        int heard = 0;
        const int id = Settings::observe([&heard](const QString&) { ++heard; });
        settingsLog().clear();
        {
            FileSizeLimit limit(4096);
            if (!limit.set()) GTEST_SKIP() << "cannot limit file sizes here (setrlimit RLIMIT_FSIZE refused)";
            Log::setSink([](const QString& line) { settingsLog() << line; });
            EXPECT_FALSE(c.write(store));
            Log::setSink(nullptr);
        }
        ASSERT_EQ(settingsLog().size(), 1);
        EXPECT_TRUE(settingsLog()[0].startsWith(QString::fromUtf8(c.logged))) << settingsLog()[0].toStdString();
        Settings::stopObserving(id);
        EXPECT_EQ(heard, 0) << "no observer hears of a change that did not happen";
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(path).fileName()});
        EXPECT_TRUE(c.write(store));
        EXPECT_NE(bytesOf(path), before) << "the same write goes through once there is room";
    }
}

// A file Qt wrote loads unchanged after a write through Settings: every
// value, of every kind Qt stores, reads back as it was.
TEST(SettingsFile, QtWrittenFileReadsTheSameAfterARewrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quillory.conf"));
    const QMap<QString, QVariant> written{
        {QStringLiteral("plain"), QStringLiteral("~/Notes")},
        {QStringLiteral("specials"), QStringLiteral("a;b,c=d \"q\" back\\slash\ttab\nline #x")},
        {QStringLiteral("spaces"), QStringLiteral("  padded  ")},
        {QStringLiteral("at"), QStringLiteral("@Variant(not one)")},
        {QStringLiteral("hexAfterEscape"), QString::fromUtf16(u"\x01" "abc\x7f" "9")},
        {QStringLiteral("nul"), QString::fromUtf16(u"a\0b", 3)},
        {QStringLiteral("unicode"), QString::fromUtf8("zażółć \xF0\x9F\x8E\x99 日本")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("flag"), true},
        {QStringLiteral("port"), 8790},
        {QStringLiteral("big"), qint64(1) << 40},
        {QStringLiteral("rate"), 1.25},
        {QStringLiteral("folders"), QStringList{QStringLiteral("/a"), QStringLiteral("b, c"), QString()}},
        {QStringLiteral("noFolders"), QStringList{}},
        {QStringLiteral("oneFolder"), QStringList{QStringLiteral("/only")}},
        {QStringLiteral("bytes"), QByteArray("\0\x01\xff\x7f" "abc\x80", 8)},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), 3}}},
        {QStringLiteral("when"), QDateTime(QDate(2026, 3, 9), QTime(13, 30, 0, 250), QTimeZone(3600))},
        {QStringLiteral("speechServers/local/url"), QStringLiteral("http://127.0.0.1:8790")},
        {QStringLiteral("General/inGroup"), QStringLiteral("a group named General")},
        {QStringLiteral("key with spaces/ünï %"), QStringLiteral("odd key")},
    };
    {
        QSettings qt(path, QSettings::IniFormat);
        for (auto entry = written.cbegin(); entry != written.cend(); ++entry) qt.setValue(entry.key(), entry.value());
        qt.sync();
        ASSERT_EQ(qt.status(), QSettings::NoError);
    }
    // Read from a copy: the writing QSettings keeps its own values in memory.
    const QString copy = dir.filePath(QStringLiteral("copy.conf"));
    ASSERT_TRUE(QFile::copy(path, copy));
    QMap<QString, QVariant> expected = everything(copy);
    ASSERT_EQ(expected.size(), written.size());

    Settings::atFile(path).set(QStringLiteral("added"), QStringLiteral("new"));
    expected.insert(QStringLiteral("added"), QStringLiteral("new"));
    const QMap<QString, QVariant> after = everything(path);
    EXPECT_EQ(after.keys(), expected.keys());
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry)
        EXPECT_EQ(after.value(entry.key()), entry.value()) << entry.key().toStdString() << "\n" << bytesOf(path).toStdString();

    Settings::atFile(path).remove(QStringLiteral("speechServers"));
    EXPECT_FALSE(everything(path).contains(QStringLiteral("speechServers/local/url")));
    EXPECT_TRUE(everything(path).contains(QStringLiteral("specials"))) << "a removal takes only its own group";
}

// Rewrites of the same size in quick succession: each read sees the last one.
TEST(SettingsFile, QuickRewritesOfTheSameSizeAreRead) {
    SettingsSandbox sandbox;
    const Settings store = sandbox.settings();
    for (int i = 0; i < 40; ++i) {
        store.set(QStringLiteral("digit"), QString::number(i % 10));
        ASSERT_EQ(store.string(QStringLiteral("digit")), QString::number(i % 10)) << "write " << i;
    }
}

// A setting written while another thread reads the store (a first-run
// window's background check) is what every later read sees, including the
// first write, which creates the file.
TEST(SettingsFile, AWriteBesideReadsOnAnotherThreadIsReadBack) {
    for (int round = 0; round < 300; ++round) {
        QTemporaryDir dir;
        const Settings store = Settings::atFile(dir.filePath(QStringLiteral("quillory.conf")));
        writeBesideReads([&] { store.set(QStringLiteral("dictationModel"), QStringLiteral("large")); },
                         [&] { (void)store.string(QStringLiteral("dictationModel")); });
        ASSERT_EQ(store.string(QStringLiteral("dictationModel")), QStringLiteral("large")) << "round " << round;
    }
}

TEST(AtomicFile, WritesWholeFilesAndCreatesFolders) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a/b/c.txt");
    AtomicFile::writeText(path, QStringLiteral("zażółć\n"));
    EXPECT_EQ(AtomicFile::readText(path), QStringLiteral("zażółć\n"));
    AtomicFile::writeText(path, QStringLiteral("x"));
    EXPECT_EQ(AtomicFile::read(path), QByteArray("x"));
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/a/b")).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left behind";
    EXPECT_THROW(AtomicFile::writeText(dir.path() + QStringLiteral("/missing/x"), QStringLiteral("x"),
                                       AtomicFile::Folder::MustExist),
                 AtomicFile::WriteError);
    EXPECT_FALSE(AtomicFile::read(dir.path() + QStringLiteral("/nothing")));

    AtomicFile::write(path, QByteArray("ok \xff\xfe broken"));
    EXPECT_FALSE(AtomicFile::readText(path)) << "invalid UTF-8 is not text";
    AtomicFile::write(path, QByteArray("\xef\xbb\xbf---\n"));
    EXPECT_EQ(AtomicFile::readText(path), QStringLiteral("\uFEFF---\n")) << "a byte-order mark is kept";
}

}  // namespace
