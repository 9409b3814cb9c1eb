// One dictation through the real program: the hot key on a private X server,
// the microphone and a playing sine on a private audio server, the speech
// layer's fake server, a fake llama-server, a focused text field as the
// front application and an image on the clipboard. One more on a real
// recogniser when QUILLORY_REAL_SPEECH_SERVER names its server program.
#include "AudioFixtures.h"
#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "PrivateDBus.h"
#include "PrivatePulseServer.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"
#include "ServerSupervisor.h"
#include "Settings.h"
#include "SpeechServerConfig.h"
#include "TextLiterals.h"
#include "XKeys.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>

namespace {

void writeJson(const QString& path, const QJsonObject& object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(object).toJson());
}

// A sink input's volume by the pid of the program that plays it.
int roadVolume(const PrivatePulseServer& pulse, qint64 pid) {
    QString out;
    if (!pulse.pactl({s("list"), s("sink-inputs")}, &out)) return -1;
    int volume = -1;
    for (const QString& block : out.split(s("Sink Input #"))) {
        if (!block.contains(s("application.process.id = \"%1\"").arg(pid))) continue;
        const auto match = QRegularExpression(s("Volume: [^\\n]*?(\\d+)%")).match(block);
        if (match.hasMatch()) volume = match.captured(1).toInt();
    }
    return volume;
}

// The peak level of the longest audio the speech server received (the
// dictation, not a probe or a warm-up), or -1 when it received none.
double heardPeak(const QString& log) {
    double peak = -1;
    qint64 longest = 0;
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return peak;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const qint64 samples = o.value(s("samples")).toInteger();
        if (samples <= longest) continue;
        longest = samples;
        peak = o.value(s("peak")).toDouble(-1);
    }
    return peak;
}

QByteArray roadClipboard(const QString& type) {
    QProcess xclip;
    xclip.start(s("xclip"), {s("-selection"), s("clipboard"), s("-t"), type, s("-o")});
    spinUntil([&] { return xclip.state() == QProcess::NotRunning; });
    return xclip.readAllStandardOutput();
}

class DictationRoad : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(pulse.start(&error)) << error.toStdString();
        const Settings settings = Settings::standard();
        // Speech: the fake speech server as the default dictation model's program.
        const QString folder = s("parakeet-tdt-0.6b-v3");
        speechModel = SpeechServerConfig::modelCacheDir() + s("/") + folder + s("/model.json");
        writeJson(speechModel, {{s("default"), QJsonObject{{s("text"), s("um please send the report today")}}}});
        settings.set(s("speechServers/%1/program").arg(folder), s(QUILLORY_FAKE_SPEECH_SERVER));
        // Cleanup: the fake llama-server, its second answer slow.
        llamaScript = dir.filePath(s("llama.json"));
        writeJson(llamaScript, {{s("replies"), QJsonArray{QJsonObject{{s("text"), s("Please send the report today.")}},
                                                          QJsonObject{{s("text"), s("Slow."), }, {s("delay_ms"), 2800}}}}});
        settings.set(s("cleanupServerBinary"), s(QUILLORY_FAKE_LLAMA_SERVER));
        settings.set(s("cleanupModelPath"), llamaScript);
        settings.set(s("cleanupServerPort"), int(ServerSupervisor::freePort()));
        settings.set(s("cleanupEngine"), s("llama"));
        sine = AudioFixtures::sine(dir.filePath(s("sine.wav")), 330, 0.2, 120, AudioFixtures::Format{48000, 2, {}});
        speech = AudioFixtures::speech(dir.filePath(s("speech.wav")), s("please send the report today"),
                                       AudioFixtures::Format{48000, 1, {}});
    }
    void TearDown() override {
        if (room) {
            room->kill();
            room->waitForFinished(5000);
        }
        for (QProcess* p : {&program, &target, &player}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
    }

    void startProgram() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(s("QUILLORY_TEST_RUN"));
        env.insert(s("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(s("QT_QPA_PLATFORM"), s("xcb"));
        env.insert(s("PULSE_SERVER"), pulse.serverString());
        env.insert(s("XDG_RUNTIME_DIR"), runtime.path());
        program.setProcessEnvironment(env);
        QObject::connect(&program, &QProcess::readyReadStandardError, [this] { errors += program.readAllStandardError(); });
        program.start(s(QUILLORY_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] { return errors.contains("event tap armed: yes"); }, 20000)) << errors.toStdString();
        ASSERT_TRUE(spinUntil([&] { return QFile::exists(llamaScript + s(".args")); }, 20000)) << errors.toStdString();
    }
    void startTarget() {
        target.start(s(QUILLORY_PASTE_TARGET), {});
        ASSERT_TRUE(spinUntil([&] { return targetOutput().contains("READY"); }, 10000));
        spinFor(300);
    }
    QByteArray targetOutput() {
        targetText += target.readAllStandardOutput();
        return targetText;
    }
    // A quiet room into the microphone all along: the virtual microphone
    // gives audio only while something plays into it.
    void roomTone() {
        room = pulse.play(AudioFixtures::sine(dir.filePath(s("room.wav")), 100, 0.001, 120), s(PrivatePulseServer::micFeed));
        spinFor(1500);
    }
    void playSine() {
        player.setProgram(s("paplay"));
        player.setArguments({s("--device=speakers"), sine});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(s("PULSE_SERVER"), pulse.serverString());
        player.setProcessEnvironment(env);
        player.start();
        ASSERT_TRUE(spinUntil([&] { return roadVolume(pulse, player.processId()) >= 0; }, 10000));
        ASSERT_TRUE(pulse.pactl({s("set-sink-input-volume"), inputOf(player.processId()), s("40%")}));
        ASSERT_TRUE(spinUntil([&] { return roadVolume(pulse, player.processId()) == 40; }, 5000));
    }
    QString inputOf(qint64 pid) {
        QString out;
        pulse.pactl({s("list"), s("sink-inputs")}, &out);
        for (const QString& block : out.split(s("Sink Input #")))
            if (block.contains(s("application.process.id = \"%1\"").arg(pid))) return block.section(QLatin1Char('\n'), 0, 0).trimmed();
        return {};
    }
    void imageOnClipboard() {
        QImage image(21, 13, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 90, 200));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString file = dir.filePath(s("clip.png"));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(png);
        f.close();
        QProcess xclip;
        xclip.setStandardInputFile(file);
        xclip.start(s("xclip"), {s("-selection"), s("clipboard"), s("-t"), s("image/png"), s("-i")});
        spinUntil([&] { return xclip.state() == QProcess::NotRunning; });
        spinFor(200);
    }
    // Control+Space held while the speech plays into the microphone.
    void dictate() {
        keys.down(s("ctrl"));
        keys.down(s("space"));
        auto voice = pulse.play(speech, s(PrivatePulseServer::micFeed));
        spinUntil([&] { return voice->state() == QProcess::NotRunning || voice->waitForFinished(10); }, 15000);
        spinFor(300);
        keys.up(s("space"));
        keys.up(s("ctrl"));
    }

    QTemporaryDir dir;
    QTemporaryDir runtime;
    PrivatePulseServer pulse;
    PrivateDBus bus;
    XKeys keys;
    QProcess program, target, player;
    std::unique_ptr<QProcess> room;
    QByteArray errors, targetText, png;
    QString llamaScript, sine, speech, speechModel;
};

TEST_F(DictationRoad, HoldSpeakReleaseThenQuitDuringASlowAnswer) {
    roomTone();
    playSine();
    startTarget();
    imageOnClipboard();
    startProgram();
    // The program's window took the focus: give it back to the target.
    spinFor(1000);
    target.write("focus\n");
    ASSERT_TRUE(spinUntil([&] { return targetOutput().contains("FOCUSED"); }, 5000));
    spinFor(300);
    dictate();
    ASSERT_TRUE(spinUntil([&] { return targetOutput().contains("TEXT Please send the report today."); }, 30000))
        << errors.toStdString() << targetText.toStdString();
    ASSERT_TRUE(spinUntil([&] { return errors.contains("dictation filed as"); }, 20000)) << errors.toStdString();
    EXPECT_EQ(roadVolume(pulse, player.processId()), 40);
    // The voice reached the recogniser at its own level: the microphone's feed
    // was not ducked with the other audio (10 % would leave a peak near 0.001).
    const double peak = heardPeak(speechModel + s(".log"));
    std::printf("captured peak level %.4f\n", peak);
    EXPECT_GT(peak, 0.05) << "captured peak " << peak;
    spinFor(2500);
    EXPECT_EQ(roadClipboard(s("image/png")), png) << "the image is back on the clipboard";

    QFile journal(CaptureJournal::defaultURL());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    bool row = false;
    for (const QByteArray& line : journal.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(s("event")).toString() == s("dictation-cleanup"))
            row = o.value(s("engine")).toString() == s("llama") && o.value(s("outcome")).toString() == s("cleaned");
    }
    EXPECT_TRUE(row);
    const QString month = QDate::currentDate().toString(s("yyyy-MM"));
    const QString note = AtomicFile::readText(QuilloryPaths::root() + s("/Dictations/") + month + s(" Dictations.md")).value_or(QString());
    EXPECT_TRUE(QRegularExpression(s("\\[\\d{4}-\\d\\d-\\d\\d_\\d{4}-dict-[0-9A-F]{6}\\.m4a\\]\\(file://")).match(note).hasMatch())
        << note.toStdString();

    // A second dictation whose cleanup is slow; the program is told to quit meanwhile.
    dictate();
    ASSERT_TRUE(spinUntil([&] { return roadVolume(pulse, player.processId()) == 10 || errors.contains("transcribing"); }, 10000));
    ASSERT_TRUE(spinUntil([&] { return errors.count("dictation captured") == 2; }, 10000)) << errors.toStdString();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(spinUntil([&] { return program.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(spinUntil([&] { return roadVolume(pulse, player.processId()) == 40; }, 2000)) << "the sine is back";
    EXPECT_FALSE(targetOutput().contains("Slow.")) << "nothing dictated after the quit";
}

}  // namespace

namespace {

TEST_F(DictationRoad, AKilledProgramLeavesNoAudioDucked) {
    roomTone();
    playSine();
    startProgram();
    keys.down(s("ctrl"));
    keys.down(s("space"));
    ASSERT_TRUE(spinUntil([&] { return roadVolume(pulse, player.processId()) == 10; }, 10000)) << errors.toStdString();
    ::kill(pid_t(program.processId()), SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    EXPECT_TRUE(spinUntil([&] { return roadVolume(pulse, player.processId()) == 40; }, 1000))
        << "after " << sinceKill.elapsed() << " ms";
    keys.up(s("space"));
    keys.up(s("ctrl"));
}

}  // namespace

namespace {

// One dictation on a real offline recogniser behind the speech servers'
// request: the words said must come back. The server program is started as
// the speech servers start theirs (-m <model file> --host 127.0.0.1 --port
// <port> --inference-path /inference -l auto); the model file here is a
// placeholder it may ignore.
TEST_F(DictationRoad, RealRecogniserReturnsWhatWasSaid) {
    const QString server = qEnvironmentVariable("QUILLORY_REAL_SPEECH_SERVER");
    if (server.isEmpty()) GTEST_SKIP() << "QUILLORY_REAL_SPEECH_SERVER names no recogniser's server";
    const Settings settings = Settings::standard();
    settings.set(s("speechServers/parakeet-tdt-0.6b-v3/program"), server);
    settings.set(s("cleanupEngine"), s("off"));
    roomTone();
    playSine();
    startTarget();
    startProgram();
    spinFor(1000);
    target.write("focus\n");
    ASSERT_TRUE(spinUntil([&] { return targetOutput().contains("FOCUSED"); }, 5000));
    spinFor(300);
    QElapsedTimer sinceRelease;
    dictate();
    sinceRelease.start();
    ASSERT_TRUE(spinUntil([&] { return targetOutput().contains("TEXT "); }, 300000))
        << errors.toStdString() << targetText.toStdString();
    const qint64 releaseToPaste = sinceRelease.elapsed();
    const QString pasted = QString::fromUtf8(targetOutput()).section(s("TEXT "), 1).section(QLatin1Char('\n'), 0, 0);
    int heard = 0;
    for (const char* word : {"please", "send", "report", "today"}) heard += pasted.contains(s(word), Qt::CaseInsensitive);
    std::printf("said: please send the report today\npasted: %s\nrelease to paste: %lld ms\n", qPrintable(pasted),
                releaseToPaste);
    EXPECT_GE(heard, 2) << pasted.toStdString();
    EXPECT_EQ(roadVolume(pulse, player.processId()), 40);
}

}  // namespace
