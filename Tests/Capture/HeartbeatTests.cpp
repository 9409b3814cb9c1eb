#include "Heartbeat.h"
#include "HeartbeatWriter.h"
#include "Log.h"
#include "TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>

namespace {

Heartbeat::Snapshot sample() {
    Heartbeat::Snapshot s;
    s.date = QDateTime(QDate(2025, 3, 4), QTime(9, 10, 11, 123), QTimeZone::utc());
    s.pid = 42;
    return s;
}

TEST(Heartbeat, PayloadWithAndWithoutOptionals) {
    EXPECT_EQ(Heartbeat::encode(sample()),
              QByteArray(R"({"audioServerHealthy":true,"build":null,"epochMs":1741079411123,"label":null,)"
                         R"("lastCaptureError":null,"lastCaptureErrorAt":null,"pid":42,"recording":false,)"
                         R"("startPending":false,"ts":"2025-03-04T09:10:11.123Z"})"));
    Heartbeat::Snapshot s = sample();
    s.build = "0.1.0";
    s.recording = true;
    s.label = "Call Zoom/Work";
    s.lastCaptureError = "The audio server did not answer within 12 s";
    s.lastCaptureErrorAt = s.date.addSecs(-60);
    s.audioServerHealthy = false;
    const QJsonObject o = QJsonDocument::fromJson(Heartbeat::encode(s)).object();
    EXPECT_EQ(o.value("label").toString(), "Call Zoom/Work");
    EXPECT_EQ(o.value("lastCaptureErrorAt").toString(), "2025-03-04T09:09:11.123Z");
    EXPECT_EQ(o.value("build").toString(), "0.1.0");
    EXPECT_FALSE(o.value("audioServerHealthy").toBool());
    EXPECT_TRUE(Heartbeat::encode(s).contains(R"("Call Zoom\/Work")"));
}

TEST(HeartbeatWriter, WritesAtOnceAndRecreatesItsFolder) {
    TempHome home;
    EXPECT_EQ(Heartbeat::defaultURL(), home.dataHome() + "/Quillory/heartbeat.json");
    const QString url = home.path() + "/hb/heartbeat.json";
    int beats = 0;
    HeartbeatWriter writer(url, std::chrono::hours(1), [&] {
        ++beats;
        Heartbeat::Snapshot s = sample();
        s.pid = beats;
        return s;
    });
    writer.start();
    writer.flush();
    ASSERT_TRUE(QFile::exists(url));
    EXPECT_TRUE(writer.isRunning());

    writer.start();  // a second start beats again and keeps one timer
    writer.flush();
    EXPECT_EQ(beats, 2);
    QFile file(url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().value("pid").toInt(), 2);
    file.close();

    QDir(home.path() + "/hb").removeRecursively();
    writer.beat();
    writer.flush();
    EXPECT_TRUE(QFile::exists(url));
    EXPECT_EQ(QDir(home.path() + "/hb").entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";
    writer.stop();
    EXPECT_FALSE(writer.isRunning());
}

QStringList g_logged;

TEST(HeartbeatWriter, FailedWriteIsLoggedAndKeepsGoing) {
    TempHome home;
    g_logged.clear();
    Log::setSink([](const QString& line) { g_logged << line; });
    const QString blocker = home.write("blocked", "a file, not a folder");
    HeartbeatWriter writer(blocker + "/heartbeat.json", std::chrono::hours(1), sample);
    writer.beat();
    writer.flush();
    Log::setSink(nullptr);
    EXPECT_FALSE(QFileInfo(blocker).isDir());
    ASSERT_EQ(g_logged.size(), 1);
    EXPECT_TRUE(g_logged[0].startsWith("Quillory: heartbeat write failed: ")) << g_logged[0].toStdString();
}

}  // namespace
