#include "SoundFile.h"

#include "TextLiterals.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sndfile.h>

namespace {

// What a program started now has open, as the files it points at.
QString filesOfAChildStartedNow() {
    QProcess child;
    child.start(s("/bin/sh"), {s("-c"), s("for fd in /proc/$$/fd/*; do readlink \"$fd\"; done")});
    EXPECT_TRUE(child.waitForFinished(30'000));
    return QString::fromLocal8Bit(child.readAllStandardOutput());
}

// A sound file kept open (a call's recording all call long, a read of one)
// is not handed on to a program started meanwhile, such as an ffmpeg or the
// sound settings, which would hold it open for as long as it runs.
TEST(SoundFile, AnOpenFileIsNotHandedToAProgramStartedMeanwhile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(s("call-mic.wav"));
    QString error;
    const std::unique_ptr<SoundFileWriter> writer =
        SoundFileWriter::create(path, AudioFormat{16000, 1, SampleType::Float32, true}, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    const float frames[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_TRUE(writer->writeFloat(frames, 4, &error)) << error.toStdString();
    const QString realPath = QFileInfo(path).canonicalFilePath();
    EXPECT_FALSE(filesOfAChildStartedNow().contains(realPath)) << "while it is written";

    SF_INFO info{};
    SNDFILE* read = SoundFile::open(path, SFM_READ, &info);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(info.channels, 1);
    EXPECT_FALSE(filesOfAChildStartedNow().contains(realPath)) << "while it is read";
    sf_close(read);
}

TEST(SoundFile, AFileThatCannotBeOpenedSaysWhy) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString path;
        int mode;
    } cases[] = {
        {"no such file", dir.filePath(s("gone.wav")), SFM_READ},
        {"no such folder", dir.filePath(s("gone/new.wav")), SFM_WRITE},
    };
    for (const Case& c : cases) {
        SF_INFO info{};
        QString error;
        EXPECT_EQ(SoundFile::open(c.path, c.mode, &info, &error), nullptr) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    QFile text(dir.filePath(s("not-sound.wav")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain words, no sound in them at all\n");
    text.close();
    SF_INFO info{};
    QString error;
    EXPECT_EQ(SoundFile::open(text.fileName(), SFM_READ, &info, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
