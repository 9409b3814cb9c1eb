#include "AtomicFile.h"
#include "Settings.h"
#include "SettingsSandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
