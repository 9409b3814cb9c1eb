// A one-shot probe run with the real program: the speech server it started
// is gone when it has ended.
#include "AudioFixtures.h"
#include "TextLiterals.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Processes whose command line names `needle`.
int processesNaming(const QString& needle) {
    int found = 0;
    QDirIterator entries(s("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        QFile cmdline(entries.next() + s("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && QString::fromUtf8(cmdline.readAll()).contains(needle)) ++found;
    }
    return found;
}

TEST(ProbeEnding, TheSpeechServerARunStartedEndsWithIt) {
    QTemporaryDir home;
    const QString config = home.filePath(s("config")), data = home.filePath(s("data"));
    const QString models = data + s("/com.quillory.app/speech-models/openai_whisper-tiny");
    ASSERT_TRUE(QDir().mkpath(models));
    const QString model = models + s("/model.json");
    QFile script(model);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QJsonDocument(QJsonObject{{s("replies"), QJsonArray{QJsonObject{{s("text"), s(" hello there")}}}},
                                           {s("log"), home.filePath(s("requests.log"))}})
                     .toJson());
    script.close();
    {
        QSettings settings(config + s("/quillory/com.quillory.app.conf"), QSettings::IniFormat);
        settings.setValue(s("speechServers/openai_whisper-tiny/program"), s(QUILLORY_FAKE_SPEECH_SERVER));
    }
    const QString left = AudioFixtures::sine(home.filePath(s("l.wav")), 300, 0.3, 3, {16000, 1, {}});
    const QString right = AudioFixtures::sine(home.filePath(s("r.wav")), 700, 0.3, 3, {16000, 1, {}});
    const QString call = AudioFixtures::twoChannel(home.filePath(s("call.wav")), left, right);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(s("HOME"), home.path());
    environment.insert(s("XDG_CONFIG_HOME"), config);
    environment.insert(s("XDG_DATA_HOME"), data);
    environment.insert(s("QUILLORY_CALL_MODEL"), s("tiny"));
    environment.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(s(QUILLORY_BINARY), {s("-segmentProbe"), call, s("en")});
    ASSERT_TRUE(process.waitForFinished(120'000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString() << process.readAllStandardError().toStdString();
    EXPECT_TRUE(out.startsWith(s("SEG-PROBE call.wav (3s)\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(s("hello there"))) << out.toStdString();
    EXPECT_TRUE(QFile::exists(home.filePath(s("requests.log"))));  // the run started the server
    EXPECT_EQ(processesNaming(model), 0);
}

}  // namespace
