#include "AudioFixtures.h"
#include "DictationRedecode.h"
#include "DictationTranscriber.h"
#include "LoopbackHttpServer.h"
#include "ParakeetRecognizer.h"
#include "ServerSupervisor.h"
#include "SettingsSandbox.h"
#include "SpeechServerConfig.h"
#include "SpeechServers.h"
#include "TempHome.h"
#include "TextLiterals.h"
#include "WhisperRecognizer.h"

#include "../Speech/JournalFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace {

const QString kFake = QStringLiteral(QUILLORY_FAKE_SPEECH_SERVER);
const QString kEnglishV3 = s("please send the quarterly report to the whole team before friday afternoon");
const QString kEnglishV2 = s("Please send the quarterly report to the whole team before Friday afternoon.");
const QString kCyrillic = u(u"Привет всем, до завтра");
const QString kPolish = u(u"Cześć wszystkim, do jutra.");

class SpeechRoad : public ::testing::Test {
protected:
    void TearDown() override { SpeechServers::shared().stopAll(); }

    // The fake server as the program of the model folder `folder`, scripted.
    void install(const QString& folder, const QJsonObject& script) {
        const QString dir = SpeechServerConfig::modelCacheDir() + QLatin1Char('/') + folder;
        QDir().mkpath(dir);
        QJsonObject withLog = script;
        withLog[s("log")] = requestLog(folder);
        QFile file(dir + s("/model.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(withLog).toJson());
        sandbox.settings().set(s("speechServers/%1/program").arg(folder), kFake);
    }
    QString requestLog(const QString& folder) const { return home.path() + s("/") + folder + s(".requests"); }
    // The requests that carried speech (readiness probes send silence).
    QList<QJsonObject> spoken(const QString& folder) const {
        QList<QJsonObject> out;
        QFile file(requestLog(folder));
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (!line.isEmpty() && !request.value(s("silent")).toBool()) out << request;
        }
        return out;
    }
    static qint64 childOf(const SpeechServerConfig& config) { return SpeechServers::shared().server(config)->childPid(); }

    TempHome home;
    SettingsSandbox sandbox;
    JournalFile journal{home.path() + s("/journal.jsonl")};
    LoopbackHttpServer cloud;
};

TEST_F(SpeechRoad, DictationsFromTheGateToTheRedecodeAndTheCloudFallback) {
    const auto reply = [](const QString& text) { return QJsonObject{{s("text"), text}}; };
    install(s("parakeet-tdt-0.6b-v3"), {{s("loading_ms"), 300},
                                        {s("replies"), QJsonArray{reply(kEnglishV3), reply(kEnglishV3), reply(kCyrillic)}},
                                        {s("default"), reply(kEnglishV3)}});
    install(s("parakeet-tdt-0.6b-v2"), {{s("default"), reply(kEnglishV2)}});
    install(s("openai_whisper-small"), {{s("default"), QJsonObject{{s("text"), s(" ") + kPolish}, {s("language"), s("polish")}}}});
    sandbox.settings().set(s("dictationModel"), s("parakeet-tdt-0.6b-v2-gated"));

    const auto speech = AudioFixtures::decode(AudioFixtures::speech(
        home.path() + s("/dictation.wav"), kEnglishV2, AudioFixtures::Format{16000, 1, {}}));
    ASSERT_EQ(speech.sampleRate, 16000);
    ASSERT_GT(speech.seconds(), 1.0);

    DictationTranscriber::Engines engines = DictationTranscriber::defaultEngines();
    engines.journal = journal.writer();
    engines.scribe.baseURL = cloud.url(s("/v1")).toString();
    engines.scribe.key = [] { return std::optional<QString>(s("sk-road")); };
    DictationTranscriber transcriber(std::move(engines));
    const QString gated = DictationTranscriber::modelTag(Settings::standard(), Env::process());
    ASSERT_EQ(gated, s("parakeet-tdt-0.6b-v2-gated"));

    // The first dictation starts both servers and gets the English model's text.
    EXPECT_EQ(transcriber.timeLimitSeconds(gated), 900);
    EXPECT_EQ(transcriber.transcribeReportingEngine(speech.samples, ASREngineChoice::Local),
              (DictationTranscription{kEnglishV2, s("parakeet"), s("v2")}));
    const auto v3 = ParakeetRecognizer::config(ParakeetRecognizer::Version::v3, Settings::standard());
    const auto v2 = ParakeetRecognizer::config(ParakeetRecognizer::Version::v2, Settings::standard());
    const qint64 v3Pid = childOf(v3), v2Pid = childOf(v2);
    EXPECT_GT(v3Pid, 0);
    EXPECT_GT(v2Pid, 0);
    ASSERT_EQ(spoken(s("parakeet-tdt-0.6b-v3")).size(), 1);
    EXPECT_EQ(spoken(s("parakeet-tdt-0.6b-v3"))[0].value(s("samples")).toInt(), static_cast<int>(speech.samples.size()));

    // The second knows its models are loaded.
    EXPECT_EQ(transcriber.timeLimitSeconds(gated), 120);
    EXPECT_EQ(transcriber.transcribeReportingEngine(speech.samples, ASREngineChoice::Local).gate, s("v2"));
    EXPECT_EQ(childOf(v3), v3Pid) << "one server per model, kept";

    // A Cyrillic answer stays with v3 and is decoded again, in Polish, by the small Whisper model.
    const DictationTranscription cyrillic = transcriber.transcribeReportingEngine(speech.samples, ASREngineChoice::Local);
    EXPECT_EQ(cyrillic, (DictationTranscription{kCyrillic, s("parakeet"), s("v3-nonen")}));
    ASSERT_TRUE(DictationRedecode::needed(cyrillic.text));
    DictationRedecode::Context context;
    context.locale = QLocale(QLocale::Polish, QLocale::Poland);
    context.journalPath = journal.path;
    context.meterJournal = journal.writer();
    const auto redecoded = DictationRedecode::apply(cyrillic.text, speech.samples, ASREngineChoice::Local, context);
    EXPECT_EQ(redecoded.text, kPolish);
    EXPECT_EQ(redecoded.engine, s("whisper"));
    EXPECT_EQ(redecoded.language, s("pl"));
    EXPECT_TRUE(redecoded.replaced);
    const auto whisperRequests = spoken(s("openai_whisper-small"));
    ASSERT_EQ(whisperRequests.size(), 1);
    EXPECT_EQ(whisperRequests[0].value(s("fields")).toObject().value(s("language")).toString(), s("pl"));
    const qint64 whisperPid = childOf(WhisperRecognizer::config(s("small"), Settings::standard()));
    EXPECT_GT(whisperPid, 0);

    // The cloud refuses the key: one metered error, then the machine answers.
    cloud.enqueue(LoopbackHttpServer::Reply::json(R"({"detail":{"status":"invalid_api_key","message":"Invalid key"}})", 401));
    EXPECT_EQ(transcriber.transcribeReportingEngine(speech.samples, ASREngineChoice::Scribe).engine, s("parakeet"));
    EXPECT_EQ(cloud.requestCount(), 1);

    const auto rows = journal.rows();
    QStringList events;
    for (const QJsonObject& row : rows) events << row.value(s("event")).toString();
    EXPECT_EQ(events, (QStringList{s("dictation-redecode"), s("cloud-error")}));
    EXPECT_EQ(rows.last().value(s("status")).toInt(), 401);

    // Quitting leaves no server child behind.
    SpeechServers::shared().stopAll();
    for (const qint64 pid : {v3Pid, v2Pid, whisperPid}) {
        errno = 0;
        EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1) << pid;
        EXPECT_EQ(errno, ESRCH) << pid;
    }
}

}  // namespace
