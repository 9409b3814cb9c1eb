// Every probe flag through the real program on a generated call with three
// voices and a 50 ms leak, its note and a dictation cut from it: the fake
// speech server as the models' program (it answers from the call's script),
// the cloud service on a loopback server, the key stored by "-storeKey" into
// a private keyring.
#include "AudioFixtures.h"
#include "CallPipeline.h"
#include "ChildProcess.h"
#include "GeneratedCall.h"
#include "LoopbackHttpServer.h"
#include "ParakeetRecognizer.h"
#include "PrivateKeyring.h"
#include "QuilloryPaths.h"
#include "Settings.h"
#include "SpeechServerConfig.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "ToolRun.h"
#include "WhisperRecognizer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct Road {
    TempHome home;
    std::unique_ptr<PrivateKeyring> keyring;
    LoopbackHttpServer cloud;
    AudioFixtures::GeneratedCall call;
    QString recordings;
    QString note;
    QString dictation;
    QString whisperFolder;
};

Road* g_road = nullptr;
QString g_setupFailure;

class ProbesRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            g_road = new Road;
            setUp(*g_road);
        } catch (const std::exception& error) {
            g_setupFailure = QString::fromUtf8(error.what());
        }
    }
    static void TearDownTestSuite() {
        delete g_road;
        g_road = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(g_setupFailure.isEmpty()) << g_setupFailure.toStdString(); }

    static void setUp(Road& road) {
        road.keyring = std::make_unique<PrivateKeyring>();
        road.recordings = QuilloryPaths::audioDir();
        QDir().mkpath(road.recordings);
        // Fifteen lines: all three voices and the 45 s of speech a coverage is judged on.
        AudioFixtures::CallRecipe recipe = AudioFixtures::threeVoiceRecipe();
        recipe.lines.resize(15);
        recipe.seconds = 60;
        road.call = AudioFixtures::generatedCall(road.recordings + s("/call.m4a"), recipe);

        // Both local models answer from the call's script.
        const QJsonObject script{{s("call"), QJsonObject{{s("audio"), road.call.path},
                                                          {s("lines"), QJsonDocument::fromJson(AudioFixtures::callScript(road.call)).array()}}}};
        road.whisperFolder = WhisperRecognizer::folderName(CallPipeline::asrModel(Env()));
        const Settings settings = Settings::standard();
        for (const QString& folder : {road.whisperFolder, ParakeetRecognizer::modelName(ParakeetRecognizer::Version::v3)}) {
            const QString dir = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
            QDir().mkpath(dir);
            QFile model(dir + s("/model.json"));
            if (!model.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the model script");
            model.write(QJsonDocument(script).toJson());
            settings.set(s("speechServers/%1/program").arg(folder), s(QUILLORY_FAKE_SPEECH_SERVER));
        }

        // The call's note, its transcript from the script.
        QString conversation;
        for (const AudioFixtures::PlacedLine& line : road.call.lines) {
            conversation += s("**%1** [%2]: %3\n\n")
                                .arg(line.owner ? s("Mic") : s("Remote 1"), CallPipeline::timeStamp(float(line.start)), line.text);
        }
        road.note = QuilloryPaths::callsDir() + s("/2026-03-04 Warehouse.md");
        QDir().mkpath(QuilloryPaths::callsDir());
        QFile note(road.note);
        if (!note.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the note");
        note.write(s("---\ndate: 2026-03-04 10:00\nduration: 60\nlabel: Call Zoom\naudio: call.m4a\ncapture: both\n"
                     "status: analyzed\n---\n\n## Conversation\n\n%1")
                       .arg(conversation)
                       .toUtf8());
        note.close();

        // A dictation: the owner's first line, cut from the microphone channel.
        road.dictation = road.home.path() + s("/take.wav");
        ToolRun::fixture(s("ffmpeg"), {s("-nostdin"), s("-loglevel"), s("error"), s("-y"), s("-i"), road.call.path, s("-t"), s("5"),
                                     s("-af"), s("pan=mono|c0=c0"), s("-ar"), s("16000"), road.dictation},
                         {road.dictation});

        // The cloud service answers every request with the same words.
        road.cloud.setFallback(LoopbackHttpServer::Reply::json(
            R"({"text":"hello both thanks","language_code":"eng","words":[)"
            R"({"text":"hello","start":0.1,"end":0.4,"type":"word","speaker_id":"speaker_0"},)"
            R"({"text":"both","start":0.5,"end":0.8,"type":"word","speaker_id":"speaker_1"},)"
            R"({"text":"thanks","start":0.9,"end":1.2,"type":"word","speaker_id":"speaker_0"}]})"));
        qputenv("QUILLORY_SCRIBE_BASE", road.cloud.url(s("/v1")).toString().toUtf8());

        const ChildProcess::Result stored = quillory({s("-storeKey"), s("elevenlabs")}, "sk-road\n");
        if (!stored.succeeded())
            throw std::runtime_error("the key was not stored: " + stored.standardError.toStdString());
    }

    static ChildProcess::Result quillory(const QStringList& arguments, const QByteArray& input = {}) {
        ChildProcess::Options options;
        options.program = s(QUILLORY_BINARY);
        options.arguments = arguments;
        options.standardInput = input;
        options.limit = 120s;
        return ChildProcess::run(options);
    }

    // Fake speech servers still running with a model of this road's home.
    static QStringList leftoverServers() {
        QStringList found;
        const QString mark = g_road->home.path();
        for (const QString& pid : QDir(s("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmdline(s("/proc/") + pid + s("/cmdline"));
            if (!cmdline.open(QIODevice::ReadOnly)) continue;
            const QString line = QString::fromUtf8(cmdline.readAll()).replace(QChar(0), u' ');
            if (line.contains(s("fake_speech_server")) && line.contains(mark)) found << pid + s(": ") + line;
        }
        return found;
    }
};

TEST_F(ProbesRoad, EveryProbeOnTheCallItsNoteAndADictation) {
    const Road& road = *g_road;
    struct Case {
        QStringList arguments;
        QStringList expected;  // each found in the standard output
    };
    const Case cases[] = {
        {{s("-aecProbe"), road.call.path}, {s("AEC-PROBE"), s("bleed lag=50ms"), s("APPLIED")}},
        {{s("-segmentProbe"), road.call.path}, {s("SEG-PROBE")}},
        {{s("-leakProbe"), road.call.path}, {s("LEAK-PROBE call.m4a lag=50ms"), s("gate=OPEN")}},
        {{s("-coverageProbe"), road.note}, {s("COVERAGE 2026-03-04 Warehouse")}},
        {{s("-coverageProbe"), road.note, s("--asr")}, {s("COVERAGE-ASR 2026-03-04 Warehouse: transcript=ok")}},
        {{s("-langProbe"), road.call.path}, {s("LANG-PROBE call.m4a"), s("verdict=en")}},
        {{s("-hallucinationProbe"), road.call.path}, {s("HALLU-PROBE call.m4a"), s("agreement=1.000")}},
        {{s("-engineBench"), road.call.path}, {s("ENGINE-BENCH"), s("agreement=1.000")}},
        {{s("-asrBench"), road.call.path}, {s("ASR-BENCH"), s("speedup=")}},
        {{s("-diarProbe"), road.call.path, s("sys")}, {s("DIAR-PROBE call.m4a")}},
        {{s("-scribeProbe"), road.call.path, s("sys")},
         {s("SCRIBE-PROBE call.m4a sys: OK model=scribe_v2 lang=eng words=3 speakers=speaker_0,speaker_1 audio=60s")}},
        {{s("-redecodeProbe"), road.dictation}, {s("REDECODE-PROBE take.wav: NOT-TRIGGERED live=")}},
        {{s("-shadowProbe"), road.dictation}, {s("SHADOW-PROBE take.wav: live=parakeet"), s("shadow=scribe; sidecars in ")}},
    };
    for (const Case& c : cases) {
        const QString name = c.arguments.join(u' ');
        SCOPED_TRACE(name.toStdString());
        const ChildProcess::Result run = quillory(c.arguments);
        const QString out = QString::fromUtf8(run.standardOutput);
        EXPECT_EQ(run.status, 0) << out.toStdString() << run.standardError.toStdString();
        for (const QString& expected : c.expected) EXPECT_TRUE(out.contains(expected)) << expected.toStdString() << "\n" << out.toStdString();
        EXPECT_EQ(leftoverServers(), QStringList());
    }
    // The shadow left its side file beside the recordings.
    EXPECT_TRUE(QFile::exists(QuilloryPaths::rawTranscriptDir() + s("/Dictations/take.shadow-scribe.md")));
}

// The leak probe's word lines are tab-separated fields on standard output,
// as a spreadsheet or cut(1) reads them: the tabs stay tabs.
TEST_F(ProbesRoad, TheLeakProbesWordLinesKeepTheirTabs) {
    const ChildProcess::Result run = quillory({s("-leakProbe"), g_road->call.path, s("en")});
    const QString out = QString::fromUtf8(run.standardOutput);
    ASSERT_EQ(run.status, 0) << out.toStdString() << run.standardError.toStdString();
    QStringList words;
    for (const QString& line : out.split(u'\n'))
        if (line.startsWith(s("WORD"))) words << line;
    ASSERT_FALSE(words.isEmpty()) << out.toStdString();
    for (const QString& line : words) {
        const QStringList fields = line.split(u'\t');
        ASSERT_EQ(fields.size(), 5) << line.toStdString();
        EXPECT_TRUE(fields[3] == s("keep") || fields[3] == s("DROP")) << line.toStdString();
        bool start = false, end = false;
        fields[1].toDouble(&start);
        fields[2].toDouble(&end);
        EXPECT_TRUE(start && end) << line.toStdString();
    }
    EXPECT_FALSE(out.contains(s("\\t"))) << out.toStdString();
}

TEST_F(ProbesRoad, WhatCannotBeMeasuredEndsWithStatusOne) {
    const Road& road = *g_road;
    // A recording that is not there.
    const ChildProcess::Result missing = quillory({s("-segmentProbe"), road.home.path() + s("/missing.m4a")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.standardOutput.contains("cannot load")) << missing.standardOutput.toStdString();

    // The Whisper model's port refuses and there is no program to start.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 refused = probe.serverPort();
    probe.close();
    const Settings settings = Settings::standard();
    const QString program = s("speechServers/%1/program").arg(road.whisperFolder);
    const QString port = s("speechServers/%1/port").arg(road.whisperFolder);
    settings.remove(program);
    settings.set(port, int(refused));
    const ChildProcess::Result unavailable = quillory({s("-segmentProbe"), road.call.path});
    settings.remove(port);
    settings.set(program, s(QUILLORY_FAKE_SPEECH_SERVER));
    EXPECT_EQ(unavailable.status, 1);
    EXPECT_TRUE(unavailable.standardOutput.contains("unavailable")) << unavailable.standardOutput.toStdString();
    EXPECT_EQ(leftoverServers(), QStringList());
}

}  // namespace
