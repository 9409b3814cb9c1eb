#include "ChannelFile.h"
#include "Pcm16.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
}

// What goes in comes back as Pcm16 rounds it, across the blocks the file is
// written and read in, and the folder shows no file at any time: a run that
// dies leaves nothing behind.
TEST(ChannelFile, HoldsSixteenBitSamplesInAFileWithoutAName) {
    QTemporaryDir dir;
    ChannelFile file(dir.path());
    EXPECT_TRUE(file.empty());
    std::vector<float> floats(150'000);
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = -1.2f + 2.4f * float(i) / float(floats.size());
    for (const float special : {0.0f, 1.0f / 65536, 3.0f / 65536, -1.0f, 1.0f, std::nanf("")}) floats.push_back(special);
    const std::vector<int16_t> exact{INT16_MIN, -1, 0, 1, INT16_MAX};
    file.append(std::span<const float>(floats));
    file.append(std::span<const int16_t>(exact));
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());

    std::vector<int16_t> expected = Pcm16::narrowed(std::vector<float>(floats));
    expected.insert(expected.end(), exact.begin(), exact.end());
    std::vector<int16_t> got;
    file.read(0, file.size(), got);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(file.widened(), Pcm16::widened(expected));
    std::vector<float> part;
    file.read(60'000, 80'000, part);
    EXPECT_EQ(part, Pcm16::widened(std::vector<int16_t>(expected.begin() + 60'000, expected.begin() + 140'000)));

    const std::vector<int16_t> over{7, -8};
    file.overwrite(file.size() - 2, over);
    file.read(file.size() - 3, 3, got);
    EXPECT_EQ(got, (std::vector<int16_t>{0, 7, -8}));
    EXPECT_THROW(file.read(file.size() - 1, 2, got), ChannelFile::Error);
    EXPECT_THROW(file.overwrite(file.size() - 1, over), ChannelFile::Error);

    ChannelFile moved = std::move(file);
    EXPECT_EQ(moved.size(), expected.size());
    moved.read(0, 3, got);
    EXPECT_EQ(got, std::vector<int16_t>(expected.begin(), expected.begin() + 3));
    EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
}

TEST(ChannelFile, AFolderThatCannotHoldItIsAnErrorAtTheFirstWrite) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ChannelFile file(dir.filePath(QStringLiteral("blocker/channels")));
    EXPECT_TRUE(file.widened().empty());  // nothing written, nothing made
    const std::vector<int16_t> one{1};
    EXPECT_THROW(file.append(std::span<const int16_t>(one)), ChannelFile::Error);
}

// A stage that reads the channel a block at a time (the echo canceller, the
// diarizer) ends at its next block once the stop its file was given is
// asked for, the file moved on to another owner included.
TEST(ChannelFile, ReadsEndOnceItsStopIsAskedFor) {
    QTemporaryDir dir;
    ChannelFile file(dir.path());
    file.append(std::span<const float>(std::vector<float>(40'000, 0.25f)));
    std::stop_source quit;
    file.stopReadsOn(quit.get_token());
    std::vector<float> part;
    file.read(0, 1000, part);
    EXPECT_EQ(part.size(), 1000u);
    ChannelFile moved = std::move(file);
    const VoiceFeatures::SampleReader reader = moved.reader();
    reader(0, 1000, part);
    quit.request_stop();
    EXPECT_THROW(moved.read(1000, 1000, part), ChannelFile::Stopped);
    EXPECT_THROW(reader(2000, 1000, part), ChannelFile::Stopped);
    EXPECT_THROW(moved.widened(), ChannelFile::Stopped);
}

}  // namespace
