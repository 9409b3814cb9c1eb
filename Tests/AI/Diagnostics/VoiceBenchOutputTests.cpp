// The bench's output folder and how its files replace the last run's.
#include "VoiceBenchOutput.h"

#include "PrivateTempFolder.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray benchOutputRead(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t benchOutputMode(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

Env benchOutputEnv(const QString& runtime) {
    Env env;
    if (!runtime.isNull()) env.set(s("XDG_RUNTIME_DIR"), runtime);
    return env;
}

std::vector<VoiceBenchOutput::File> benchOutputSet(const char* tag) {
    return {{s("samples.json"), QByteArray("samples ") + tag},
            {s("names.json"), QByteArray("names ") + tag},
            {s("report.txt"), QByteArray("report ") + tag}};
}

TEST(VoiceBenchOutput, DefaultFolderIsPerUser) {
    QTemporaryDir runtime;
    PrivateTempFolder tmp;
    const QString perUser = QDir::tempPath() + s("/quillory-") + QString::number(::getuid());
    struct Case {
        const char* name;
        QString runtime;
        QString expected;
    } cases[] = {
        {"the runtime folder", runtime.path(), runtime.path() + s("/quillory-voice-bench")},
        {"no runtime folder", QString(), perUser + s("/quillory-voice-bench")},
        {"a relative runtime folder", s("run/user"), perUser + s("/quillory-voice-bench")},
        {"a runtime folder that is missing", runtime.path() + s("/gone"), perUser + s("/quillory-voice-bench")},
    };
    for (const Case& c : cases) EXPECT_EQ(VoiceBenchOutput::defaultFolder(benchOutputEnv(c.runtime)), c.expected) << c.name;
}

TEST(VoiceBenchOutput, TheDefaultFolderMustBeOurOwnAndClosed) {
    struct Case {
        const char* name;
        bool runtime;  // else under the temporary folder
        std::function<void(const QString& folder, const QString& elsewhere)> plant;
        const char* refusal;  // empty: accepted
    } cases[] = {
        {"made fresh in the runtime folder", true, [](const QString&, const QString&) {}, ""},
        {"made fresh under the temporary folder", false, [](const QString&, const QString&) {}, ""},
        {"a link planted at the folder", true,
         [](const QString& folder, const QString& elsewhere) { QFile::link(elsewhere, folder); }, "it is a link"},
        {"a link planted at the per-user folder", false,
         [](const QString& folder, const QString& elsewhere) {
             QFile::link(elsewhere, QFileInfo(folder).absolutePath());
         },
         "it is a link"},
        {"a folder open to others", true,
         [](const QString& folder, const QString&) {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0755);
         },
         "it is open to other users"},
        {"a per-user folder open to others", false,
         [](const QString& folder, const QString&) {
             QDir().mkpath(QFileInfo(folder).absolutePath());
             ::chmod(QFile::encodeName(QFileInfo(folder).absolutePath()).constData(), 0777);
         },
         "it is open to other users"},
        {"a file in the folder's place", true,
         [](const QString& folder, const QString&) {
             QFile file(folder);
             (void)file.open(QIODevice::WriteOnly);
         },
         "it is not a folder"},
    };
    for (const Case& c : cases) {
        QTemporaryDir runtime;
        QTemporaryDir elsewhere;
        PrivateTempFolder tmp;
        const Env env = benchOutputEnv(c.runtime ? runtime.path() : QString());
        const QString folder = VoiceBenchOutput::defaultFolder(env);
        c.plant(folder, elsewhere.path());
        const QString thrown = thrownText([&] { VoiceBenchOutput::preparePrivate(folder, env); });
        if (*c.refusal == 0) {
            EXPECT_EQ(thrown, QString()) << c.name;
            EXPECT_EQ(benchOutputMode(folder), mode_t(0700)) << c.name;
            if (!c.runtime) {
                EXPECT_EQ(benchOutputMode(QFileInfo(folder).absolutePath()), mode_t(0700)) << c.name;
            }
        } else {
            EXPECT_TRUE(thrown.startsWith(s("refusing "))) << c.name << ": " << thrown.toStdString();
            EXPECT_TRUE(thrown.endsWith(s(c.refusal))) << c.name << ": " << thrown.toStdString();
            EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << c.name;
        }
    }
}

TEST(VoiceBenchOutput, FilesReplaceTheOldSetOnlyWhenAllAreWritten) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(s("deep/out"));
    VoiceBenchOutput::writeAll(folder, benchOutputSet("1"));
    VoiceBenchOutput::writeAll(folder, benchOutputSet("2"));
    for (const char* name : {"samples.json", "names.json", "report.txt"}) {
        const QString path = folder + u'/' + s(name);
        EXPECT_TRUE(benchOutputRead(path).endsWith(" 2")) << name;
        EXPECT_EQ(benchOutputMode(path), mode_t(0600)) << name;
    }

    struct Case {
        const char* name;
        std::function<void()> plant;
        std::vector<VoiceBenchOutput::File> files;
        const char* reason;
    } cases[] = {
        {"a name the folder cannot hold", [] {},
         {{s("samples.json"), "samples 3"}, {s("names.json"), "names 3"}, {s("sub/report.txt"), "report 3"}},
         "could not write"},
        {"a folder where the report goes",
         [&] { QDir().mkpath(folder + s("/report.json")); },
         {{s("samples.json"), "samples 3"}, {s("names.json"), "names 3"}, {s("report.json"), "report 3"}},
         "it is a folder"},
    };
    for (const Case& c : cases) {
        c.plant();
        const QString thrown = thrownText([&] { VoiceBenchOutput::writeAll(folder, c.files); });
        EXPECT_TRUE(thrown.contains(s(c.reason))) << c.name << ": " << thrown.toStdString();
        EXPECT_EQ(benchOutputRead(folder + s("/samples.json")), "samples 2") << c.name;
        EXPECT_EQ(benchOutputRead(folder + s("/names.json")), "names 2") << c.name;
        EXPECT_EQ(benchOutputRead(folder + s("/report.txt")), "report 2") << c.name;
        QStringList staged = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        staged.sort();
        EXPECT_EQ(staged, (QStringList{s("names.json"), s("report.txt"), s("samples.json")})) << c.name;
    }
}

TEST(VoiceBenchOutput, AFolderUnderAFileWritesNothing) {
    QTemporaryDir dir;
    QFile file(dir.filePath(s("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString thrown = thrownText([&] { VoiceBenchOutput::writeAll(dir.filePath(s("plain/out")), benchOutputSet("1")); });
    EXPECT_TRUE(thrown.startsWith(s("could not create the folder "))) << thrown.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{s("plain")});
}

}  // namespace
