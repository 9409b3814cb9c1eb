#include "CaptureJournal.h"
#include "DateFormat.h"
#include "FileSizeLimit.h"
#include "Heartbeat.h"
#include "QuilloryPaths.h"
#include "TempHome.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>
#include <thread>

namespace {

QList<QByteArray> lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray all = file.readAll();
    EXPECT_TRUE(all.isEmpty() || all.endsWith('\n'));
    all.chop(1);
    return all.split('\n');
}

TEST(CaptureJournal, RowFormat) {
    TempHome home;
    ASSERT_EQ(CaptureJournal::defaultURL(), home.dataHome() + "/com.quillory.app/capture-journal.jsonl");
    CaptureJournal::append("record-start", {{"label", "a/b"}});
    const auto rows = lines(CaptureJournal::defaultURL());
    ASSERT_EQ(rows.size(), 1);
    static const QRegularExpression shape(
        R"(^\{"event":"record-start","label":"a\\/b","ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\}$)");
    EXPECT_TRUE(shape.match(QString::fromUtf8(rows[0])).hasMatch()) << rows[0].toStdString();

    CaptureJournal::append("filed", {{"event", "renamed"}, {"level", -std::numeric_limits<double>::infinity()},
                                     {"ts", "fixed"}});
    const auto after = lines(CaptureJournal::defaultURL());
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0], rows[0]);
    EXPECT_EQ(after[1], QByteArray(R"({"event":"renamed","level":null,"ts":"fixed"})"));
}

TEST(CaptureJournal, OwnTargetInANewFolder) {
    TempHome home;
    const QString target = home.path() + "/deep/er/voices.jsonl";
    CaptureJournal::append("voice-enrolled", {}, target);
    EXPECT_EQ(lines(target).size(), 1);
    EXPECT_FALSE(QFile::exists(CaptureJournal::defaultURL()));
}

TEST(CaptureJournal, ConcurrentAppendsKeepWholeRows) {
    TempHome home;
    const QString target = home.path() + "/j/concurrent.jsonl";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &target] {
            for (int i = 0; i < 500; ++i) {
                CaptureJournal::append("tick", {{"thread", t}, {"i", i}, {"pad", QString(200, 'x')}}, target);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto rows = lines(target);
    ASSERT_EQ(rows.size(), 4000);
    for (const QByteArray& row : rows) {
        QJsonParseError error;
        QJsonDocument::fromJson(row, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << row.toStdString();
    }
}

// A full disk cuts the row short: the journal goes back to its last whole row
// rather than leave a torn one that the next row would glue onto.
TEST(CaptureJournal, FailedAppendLeavesNoTornRow) {
    TempHome home;
    const QString target = home.path() + "/j/full.jsonl";
    CaptureJournal::append("first", {}, target);
    const qint64 before = QFileInfo(target).size();
    {
        FileSizeLimit limit(before + 10);
        if (!limit.set()) GTEST_SKIP() << "cannot limit file sizes here (setrlimit RLIMIT_FSIZE refused)";
        CaptureJournal::append("cut", {{"pad", QString(400, 'x')}}, target);
    }
    EXPECT_EQ(QFileInfo(target).size(), before);
    CaptureJournal::append("after", {}, target);
    const auto rows = lines(target);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[1].startsWith(R"({"event":"after")")) << rows[1].toStdString();
}

TEST(CaptureJournal, JournalAndHeartbeatAreTheOwnersOnly) {
    TempHome home;
    const QString journal = home.path() + "/journal/j.jsonl";
    const QString heartbeat = home.path() + "/heartbeat/h.json";
    CaptureJournal::append("row", {}, journal);
    Heartbeat::write("{}", heartbeat);
    for (const QString& path : {journal, heartbeat}) {
        SCOPED_TRACE(path.toStdString());
        struct stat file {};
        struct stat folder {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &file), 0);
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
    }
}

}  // namespace
