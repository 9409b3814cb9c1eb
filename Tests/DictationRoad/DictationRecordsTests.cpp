#include "DictationRecords.h"
#include "AtomicFile.h"
#include "DateFormat.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cmath>

namespace {

QDateTime local(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi, 30)); }

TEST(DictationRecords, TwoDictationsOfOneMonth) {
    TempHome home;
    const QString root = home.path() + s("/Notes");
    const QString audio = home.path() + s("/Audio");
    const QDateTime first = local(2025, 3, 4, 10, 15);
    const QDateTime second = local(2025, 3, 31, 23, 59);
    const QString note = DictationRecords::fileAsVoiceNote(s("First thought."), 12.7, root, first,
                                                           s("2025-03-04_1015-dict-3F2A9C.m4a"), audio);
    EXPECT_EQ(DictationRecords::fileAsVoiceNote(s("Second, no audio."), 75, root, second, std::nullopt, audio), note);
    EXPECT_EQ(note, root + s("/Dictations/2025-03 Dictations.md"));
    const QString link = QString::fromUtf8(QUrl::fromLocalFile(audio + s("/2025-03-04_1015-dict-3F2A9C.m4a")).toEncoded());
    const QString expected = s("---\ndate: ") + Iso8601::format(second) +
                             s("\nlabel: dictations\n---\n\n# Dictations 2025-03\n"
                               "\n## 2025-03-04 10:15 \u00B7 12s\n\n[2025-03-04_1015-dict-3F2A9C.m4a](") +
                             link + s(")\n\nFirst thought.\n\n## 2025-03-31 23:59 \u00B7 1m\n\nSecond, no audio.\n");
    EXPECT_EQ(AtomicFile::readText(note).value_or(s("<unreadable>")), expected);
    EXPECT_TRUE(QFile::exists(root + s("/INDEX.md"))) << "the index is rebuilt";

    // The next minute is the next month.
    const QString april = DictationRecords::fileAsVoiceNote(s("April."), 3, root, local(2025, 4, 1, 0, 0), std::nullopt,
                                                            audio);
    EXPECT_EQ(april, root + s("/Dictations/2025-04 Dictations.md"));
}

TEST(DictationRecords, UnreadableNoteIsLeftAlone) {
    TempHome home;
    const QString root = home.path() + s("/Notes");
    const QByteArray broken("---\ndate: x\n---\n\n## old entry \xff\xfe\n");
    const QString path = home.write(s("Notes/Dictations/2025-03 Dictations.md"), broken);
    EXPECT_THROW(DictationRecords::fileAsVoiceNote(s("New."), 3, root, local(2025, 3, 5, 9, 0), std::nullopt,
                                                   home.path() + s("/Audio")),
                 DictationRecords::FilingError);
    EXPECT_EQ(AtomicFile::read(path).value_or(QByteArray()), broken);
}

TEST(DictationRecords, AudioIsSmallMonoAac) {
    TempHome home;
    const QString audio = home.path() + s("/Audio");
    EXPECT_FALSE(DictationRecords::saveDictationAudio({}, audio, local(2025, 3, 4, 10, 15)));
    std::vector<float> samples(16000 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
    const auto name = DictationRecords::saveDictationAudio(samples, audio, local(2025, 3, 4, 10, 15));
    ASSERT_TRUE(name);
    EXPECT_TRUE(QRegularExpression(s("^2025-03-04_1015-dict-[0-9A-F]{6}\\.m4a$")).match(*name).hasMatch()) << name->toStdString();
    const QString out = QString::fromUtf8(
        ToolRun::check(s("ffprobe"), {s("-v"), s("error"), s("-show_entries"),
                                      s("stream=codec_name,sample_rate,channels:format=format_name"), s("-of"),
                                      s("default=noprint_wrappers=1"), audio + s("/") + *name})
            .standardOutput);
    EXPECT_TRUE(out.contains(s("codec_name=aac"))) << out.toStdString();
    EXPECT_TRUE(out.contains(s("sample_rate=16000"))) << out.toStdString();
    EXPECT_TRUE(out.contains(s("channels=1"))) << out.toStdString();
    EXPECT_TRUE(out.contains(s("mp4"))) << out.toStdString();

    // A folder we cannot write: no file, no name.
    const QString blocked = home.write(s("blocked"), "a file, not a folder");
    EXPECT_FALSE(DictationRecords::saveDictationAudio(samples, blocked + s("/Audio"), local(2025, 3, 4, 10, 15)));
}

}  // namespace
