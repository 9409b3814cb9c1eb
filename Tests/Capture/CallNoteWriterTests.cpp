// File names and the text of a new call note.
#include "CallNoteWriter.h"
#include "Frontmatter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::systemTimeZone());
}

TEST(CallNoteWriter, FileNamesFromTheStartAndTheLabelsWords) {
    const QDateTime start = local(2025, 3, 4, 9, 15, 42);
    struct Case {
        QString label;
        QString note;
    };
    const std::vector<Case> cases{
        {QStringLiteral("Call Zoom"), QStringLiteral("2025-03-04 0915 Call Zoom.md")},
        {QStringLiteral("Call com.example-app"), QStringLiteral("2025-03-04 0915 Call com example app.md")},
        {QStringLiteral("--- !!"), QStringLiteral("2025-03-04 0915 .md")},
        {QStringLiteral("Call ../../etc/passwd"), QStringLiteral("2025-03-04 0915 Call etc passwd.md")},
        {QStringLiteral("Call Zoé Łódź 東京 \U0001D400x"), QStringLiteral("2025-03-04 0915 Call Zoé Łódź 東京 \U0001D400x.md")},
        {QStringLiteral("Call a\nb\tc/d\\e"), QStringLiteral("2025-03-04 0915 Call a b c d e.md")},
    };
    for (const Case& c : cases) EXPECT_EQ(CallNoteWriter::names(start, c.label).noteFile, c.note) << c.label.toStdString();

    const auto first = CallNoteWriter::names(start, QStringLiteral("Call Zoom"));
    const auto second = CallNoteWriter::names(start, QStringLiteral("Call Zoom"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2025-03-04_0915-[0-9A-F]{8}\\.m4a$")).match(first.audioFile).hasMatch())
        << first.audioFile.toStdString();
    EXPECT_NE(first.audioFile, second.audioFile);
    // A very long label still makes a usable file name.
    EXPECT_LE(CallNoteWriter::names(start, QString(400, QLatin1Char('x'))).noteFile.toUtf8().size(), 255);
}

TEST(CallNoteWriter, DurationText) {
    const std::vector<std::pair<double, QString>> cases{
        {0, "0s"},  {59.9, "59s"}, {60, "1m"},       {119, "1m"},           {3599, "59m"},
        {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {7325, "2h 2m"},       {-5, "0s"},
        {std::numeric_limits<double>::infinity(), "0s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(CallNoteWriter::durationYAML(seconds), text) << seconds;
}

TEST(CallNoteWriter, TheNoteText) {
    const QDateTime start = QDateTime(QDate(2025, 3, 4), QTime(9, 15, 42), QTimeZone::utc());
    const QString heading = QStringLiteral("# Call Zoom, ") + start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString complete = CallNoteWriter::stubNote(start, 85, QStringLiteral("Call Zoom"),
                                                      QStringLiteral("2025-03-04_0915-7F3A09C2.m4a"),
                                                      QStringLiteral("/home/me/Audio Files/2025-03-04_0915-7F3A09C2.m4a"), 100);
    EXPECT_EQ(complete, QStringLiteral("---\ndate: 2025-03-04T09:15:42Z\nduration: 1m\nlabel: Call Zoom\n"
                                       "audio: 2025-03-04_0915-7F3A09C2.m4a\ncapture: complete\nstatus: recorded\n---\n\n") +
                            heading +
                            QStringLiteral("\n\n[2025-03-04_0915-7F3A09C2.m4a](file:///home/me/Audio%20Files/"
                                           "2025-03-04_0915-7F3A09C2.m4a)"));

    const QString truncated = CallNoteWriter::stubNote(start, 500, QStringLiteral("Call Zoom"), QStringLiteral("a.m4a"),
                                                       QStringLiteral("/a.m4a"), 600);
    EXPECT_TRUE(truncated.contains(QStringLiteral("\nduration: 8m\n")));
    EXPECT_TRUE(truncated.contains(QStringLiteral("\ncapture: truncated\n")));
    EXPECT_TRUE(truncated.endsWith(QStringLiteral(
        "[a.m4a](file:///a.m4a)\n\n**Capture incomplete.** This call ran 10m but only 8m of audio reached the disk. "
        "The rest was never recorded, so no transcript can recover it.")));

    // A label with line breaks cannot add fields or end the block.
    const QString hostile = CallNoteWriter::stubNote(start, 60, QStringLiteral("Call X\nstatus: analyzed\n---"),
                                                     QStringLiteral("a.m4a"), QStringLiteral("/a.m4a"), 60);
    const auto block = Frontmatter::parse(hostile);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->value(QStringLiteral("status")), QStringLiteral("recorded"));
    EXPECT_EQ(block->value(QStringLiteral("label")), QStringLiteral("Call X status: analyzed ---"));
    EXPECT_EQ(hostile.count(QLatin1Char('\n')), 11);
}

TEST(CallNoteWriter, AnExistingNoteIsNeverReplaced) {
    QTemporaryDir dir;
    const QString name = QStringLiteral("2025-03-04 0915 Call Zoom.md");
    const QString first = CallNoteWriter::writeNew(dir.path(), name, QStringLiteral("first"));
    const QString second = CallNoteWriter::writeNew(dir.path(), name, QStringLiteral("second"));
    const QString third = CallNoteWriter::writeNew(dir.path(), name, QStringLiteral("third"));
    EXPECT_EQ(QFileInfo(first).fileName(), name);
    EXPECT_EQ(QFileInfo(second).fileName(), QStringLiteral("2025-03-04 0915 Call Zoom 2.md"));
    EXPECT_EQ(QFileInfo(third).fileName(), QStringLiteral("2025-03-04 0915 Call Zoom 3.md"));
    QFile file(first);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first"));
    // A folder that is not there is an error, and leaves nothing behind.
    EXPECT_THROW(CallNoteWriter::writeNew(dir.filePath(QStringLiteral("missing")), name, QStringLiteral("x")),
                 CallNoteWriter::WriteError);
}

}  // namespace
