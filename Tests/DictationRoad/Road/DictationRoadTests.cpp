// Dictation through the real program: the hot key on a private X server, the
// microphone and a playing sine on a private audio server, a focused text
// field as the front application (DictationRoadRig). One road on the speech
// layer's fake server and a fake llama-server with an image on the
// clipboard; one on a real offline recogniser (pocketsphinx) hearing a
// festival voice.
#include "AudioFixtures.h"
#include "AtomicFile.h"
#include "CaptureJournal.h"
#include "DictationRoadRig.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"
#include "ReservedPort.h"
#include "Settings.h"
#include "SpeechServerConfig.h"
#include "TextLiterals.h"
#include "WordErrorRate.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>

namespace {

void writeJson(const QString& path, const QJsonObject& object) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(object).toJson());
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
        ASSERT_TRUE(rig.startAudio(&error)) << error.toStdString();
        const Settings settings = Settings::standard();
        // Speech: the fake speech server as the default dictation model's program.
        const QString folder = s("parakeet-tdt-0.6b-v3");
        speechModel = SpeechServerConfig::modelCacheDir() + s("/") + folder + s("/model.json");
        writeJson(speechModel, {{s("default"), QJsonObject{{s("text"), s("um please send the report today")}}}});
        settings.set(s("speechServers/%1/program").arg(folder), s(QUILLORY_FAKE_SPEECH_SERVER));
        // Cleanup: the fake llama-server, its second answer slow.
        llamaScript = dir().filePath(s("llama.json"));
        writeJson(llamaScript, {{s("replies"), QJsonArray{QJsonObject{{s("text"), s("Please send the report today.")}},
                                                          QJsonObject{{s("text"), s("Slow."), }, {s("delay_ms"), 2800}}}}});
        settings.set(s("cleanupServerBinary"), s(QUILLORY_FAKE_LLAMA_SERVER));
        settings.set(s("cleanupModelPath"), llamaScript);
        settings.set(s("cleanupServerPort"), int(ReservedPort::take()));
        settings.set(s("cleanupEngine"), s("llama"));
        sine = AudioFixtures::sine(dir().filePath(s("sine.wav")), 330, 0.2, 120, AudioFixtures::Format{48000, 2, {}});
    }
    void TearDown() override {
        if (player.state() == QProcess::NotRunning) return;
        player.kill();
        player.waitForFinished(5000);
    }

    const QTemporaryDir& dir() const { return rig.dir; }
    void startTarget() {
        QString error;
        ASSERT_TRUE(rig.startTarget(&error)) << error.toStdString();
    }
    void startProgram(const std::function<bool()>& ready) {
        QString error;
        ASSERT_TRUE(rig.startProgram(&error, ready)) << error.toStdString();
    }
    void focusTarget() {
        QString error;
        ASSERT_TRUE(rig.focusTarget(&error)) << error.toStdString();
    }
    bool cleanupServerStarted() const { return QFile::exists(llamaScript + s(".args")); }
    void playSine() {
        player.setProgram(s("paplay"));
        player.setArguments({s("--device=speakers"), sine});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(s("PULSE_SERVER"), rig.pulse.serverString());
        player.setProcessEnvironment(env);
        player.start();
        ASSERT_TRUE(spinUntil([&] { return sineVolume() >= 0; }, 10000));
        ASSERT_TRUE(rig.pulse.pactl({s("set-sink-input-volume"), rig.sinkInputOf(player.processId()), s("40%")}));
        ASSERT_TRUE(spinUntil([&] { return sineVolume() == 40; }, 5000));
    }
    int sineVolume() const { return rig.volumeOf(player.processId()); }
    void imageOnClipboard() {
        QImage image(21, 13, QImage::Format_ARGB32);
        image.fill(QColor(200, 40, 90, 200));
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const QString file = dir().filePath(s("clip.png"));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(png);
        f.close();
        QProcess xclip;
        xclip.setStandardInputFile(file);
        xclip.start(s("xclip"), {s("-selection"), s("clipboard"), s("-t"), s("image/png"), s("-i")});
        ASSERT_TRUE(spinUntil([&] { return xclip.state() == QProcess::NotRunning; }));
        // xclip's child takes the selection only once it runs.
        ASSERT_TRUE(spinUntil([&] { return roadClipboard(s("image/png")) == png; }, 20000));
    }

    DictationRoadRig rig;
    QProcess player;
    QByteArray png;
    QString llamaScript, sine, speechModel;
};

TEST_F(DictationRoad, HoldSpeakReleaseThenQuitDuringASlowAnswer) {
    const QString speech = AudioFixtures::speech(dir().filePath(s("speech.wav")), s("please send the report today"),
                                                 AudioFixtures::Format{48000, 1, {}});
    rig.roomTone();
    playSine();
    startTarget();
    imageOnClipboard();
    startProgram([&] { return cleanupServerStarted(); });
    focusTarget();
    rig.dictate(speech);
    ASSERT_TRUE(spinUntil([&] { return rig.targetOutput().contains("TEXT Please send the report today."); }, 30000))
        << rig.errors.toStdString() << rig.targetOutput().toStdString();
    ASSERT_TRUE(spinUntil([&] { return rig.errors.contains("dictation filed as"); }, 20000)) << rig.errors.toStdString();
    EXPECT_EQ(sineVolume(), 40);
    // The voice reached the recogniser at its own level: the microphone's feed
    // was not ducked with the other audio (10 % would leave a peak near 0.001).
    const double peak = DictationRoadRig::heardPeak(speechModel + s(".log"));
    std::printf("captured peak level %.4f\n", peak);
    EXPECT_GT(peak, 0.05) << "captured peak " << peak;
    EXPECT_TRUE(spinUntil([&] { return roadClipboard(s("image/png")) == png; }, 20000))
        << "the image is back on the clipboard";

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
    rig.dictate(speech);
    ASSERT_TRUE(spinUntil([&] { return sineVolume() == 10 || rig.errors.contains("transcribing"); }, 10000));
    ASSERT_TRUE(spinUntil([&] { return rig.errors.count("dictation captured") == 2; }, 10000)) << rig.errors.toStdString();
    ::kill(pid_t(rig.program.processId()), SIGTERM);
    ASSERT_TRUE(spinUntil([&] { return rig.program.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(rig.program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(rig.program.exitCode(), 0) << rig.errors.toStdString();
    EXPECT_TRUE(spinUntil([&] { return sineVolume() == 40; }, 2000)) << "the sine is back";
    EXPECT_FALSE(rig.targetOutput().contains("Slow.")) << "nothing dictated after the quit";
}

}  // namespace

namespace {

TEST_F(DictationRoad, AKilledProgramLeavesNoAudioDucked) {
    rig.roomTone();
    playSine();
    startProgram([&] { return cleanupServerStarted(); });
    rig.keys.down(s("ctrl"));
    rig.keys.down(s("space"));
    ASSERT_TRUE(spinUntil([&] { return sineVolume() == 10; }, 10000)) << rig.errors.toStdString();
    ::kill(pid_t(rig.program.processId()), SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    EXPECT_TRUE(spinUntil([&] { return sineVolume() == 40; }, 10000)) << "after " << sinceKill.elapsed() << " ms";
    rig.keys.up(s("space"));
    rig.keys.up(s("ctrl"));
}

}  // namespace

namespace {

// One dictation on a real offline recogniser (pocketsphinx behind the speech
// servers' request) hearing a festival voice through the fed microphone, the
// sine playing and ducking on: the field gets the words the recogniser heard,
// and they are near the words said.
TEST_F(DictationRoad, RealRecogniserReturnsWhatWasSaid) {
    const QString said = s("please send the report to the whole team before the end of the day");
    const QString voice = AudioFixtures::speech(dir().filePath(s("said.wav")), said, AudioFixtures::Format{48000, 1, {}},
                                                s("festival:cmu_us_slt_arctic_hts"));
    const QString log = speechModel + s(".log");
    writeJson(speechModel, {{s("log"), log}});
    const Settings settings = Settings::standard();
    settings.set(s("speechServers/parakeet-tdt-0.6b-v3/program"), s(QUILLORY_POCKETSPHINX_SERVER));
    settings.set(s("cleanupEngine"), s("off"));
    rig.roomTone();
    playSine();
    startTarget();
    startProgram([&] { return rig.errors.contains("preloaded"); });
    focusTarget();
    rig.dictate(voice);
    // Generous: the recogniser's decode on a loaded machine.
    ASSERT_TRUE(spinUntil([&] { return rig.errors.contains("dictation filed as"); }, 240000))
        << rig.errors.toStdString() << rig.targetOutput().toStdString();
    ASSERT_TRUE(spinUntil([&] { return !rig.fieldText().isEmpty(); }, 10000))
        << rig.errors.toStdString() << rig.targetOutput().toStdString();
    const QString pasted = rig.fieldText();
    // The dictation's request is the longest the server received.
    DictationRoadRig::HeardRequest heard;
    for (const auto& request : DictationRoadRig::heardRequests(log))
        if (request.samples > heard.samples) heard = request;
    const double wordError = WordErrorRate::rate(said, pasted);
    const double changed = WordErrorRate::rate(heard.text, pasted);
    std::printf("said:       %s\nrecognised: %s\npasted:     %s\nword error %.0f %%, changed by the program %.0f %%, "
                "captured peak %.3f\n",
                qPrintable(said), qPrintable(heard.text), qPrintable(pasted), 100 * wordError, 100 * changed, heard.peak);
    // The voice was not ducked on its way in (10 % would leave a peak near 0.001).
    EXPECT_GT(heard.peak, 0.05);
    // The program lost or changed none of the recogniser's words (the rules
    // may still merge a stutter or write a number as digits).
    EXPECT_FALSE(heard.text.trimmed().isEmpty());
    EXPECT_LE(changed, 0.15) << "recognised: " << heard.text.toStdString() << "\npasted: " << pasted.toStdString();
    // And those words are what was said: festival's voice loses pocketsphinx
    // about one word in ten; lost audio, another text or none would not pass.
    EXPECT_LE(wordError, 0.4) << pasted.toStdString();
    EXPECT_EQ(sineVolume(), 40);
}

}  // namespace
