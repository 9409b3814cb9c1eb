#include "CaptureJournal.h"
#include "DateFormat.h"
#include "QuilloryPaths.h"
#include "TempHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <limits>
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

}  // namespace
