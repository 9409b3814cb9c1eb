// The cloud speech-to-text probe against a loopback server speaking the
// service's protocol, with its journal rows.
#include "JournalRows.h"
#include "LoopbackHttpServer.h"
#include "ScribeProbe.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class ScribeProbeTest : public ::testing::Test {
protected:
    ScribeProbe::Context context(std::optional<QString> key = s("sk-test")) {
        ScribeProbe::Context c;
        c.env = Env({{s("QUILLORY_TEST_RUN"), s("1")}});
        c.client.baseURL = server.url(s("/v1")).toString();
        c.client.key = [key] { return key; };
        c.load = [this](const QString& path, int channel) {
            loads.push_back({path, channel});
            if (path.contains(s("missing"))) throw std::runtime_error("cannot open missing.m4a");
            return std::vector<float>(16000 * 90 + 8000, 0.01f);  // 90.5 s
        };
        c.journal = JournalRows::writer(journal);
        return c;
    }
    QList<QJsonObject> rows() const { return JournalRows::read(journal); }

    TempHome home;
    QString journal = home.path() + s("/journal.jsonl");
    LoopbackHttpServer server;
    std::vector<std::pair<QString, int>> loads;
};

QByteArray scribeAnswer(const QString& text, const QStringList& speakers) {
    QJsonArray words;
    int i = 0;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        QJsonObject w{{s("text"), word}, {s("start"), i}, {s("end"), i + 0.5}, {s("type"), s("word")}};
        if (!speakers.isEmpty()) w.insert(s("speaker_id"), speakers.at(i % speakers.size()));
        words.append(w);
        words.append(QJsonObject{{s("text"), s(" ")}, {s("type"), s("spacing")}});
        ++i;
    }
    return QJsonDocument(QJsonObject{{s("text"), text}, {s("language_code"), s("pol")}, {s("words"), words}}).toJson();
}

TEST_F(ScribeProbeTest, ReportsAndMetersWhatTheServiceAnswers) {
    const QString longText = QString(s("słowo ")).repeated(100).trimmed();  // 599 characters
    const QString message300 = QString(u'x').repeated(290) + s("0123456789");
    struct Case {
        const char* name;
        const char* audio;
        int channel;
        std::optional<QString> language;
        std::optional<QString> key;
        std::optional<LoopbackHttpServer::Reply> reply;
        QString report;
        bool answered;
        QString event;
        QJsonObject fields;  // expected among the row's fields
    };
    const Case cases[] = {
        {"words on the system channel", "/recordings/call.m4a", 1, s("pl"), s("sk-test"),
         LoopbackHttpServer::Reply::json(scribeAnswer(s("dzień dobry wszystkim"), {s("speaker_1"), s("speaker_0")})),
         s("SCRIBE-PROBE call.m4a sys: OK model=scribe_v2 lang=pol words=3 speakers=speaker_0,speaker_1 audio=90s ms=*\n"
           "dzień dobry wszystkim"),
         true, s("cloud-call"),
         QJsonObject{{s("stage"), s("call-asr")}, {s("provider"), s("elevenlabs")}, {s("model"), s("scribe_v2")},
                     {s("audio"), s("call.m4a")}, {s("channel"), s("sys")}, {s("audioSeconds"), 90.5}}},
        {"a long transcript keeps its first 400 characters", "/recordings/call.m4a", 0, std::nullopt, s("sk-test"),
         LoopbackHttpServer::Reply::json(scribeAnswer(longText, {})),
         s("SCRIBE-PROBE call.m4a mic: OK model=scribe_v2 lang=pol words=100 speakers= audio=90s ms=*\n") + longText.left(400),
         true, s("cloud-call"), QJsonObject{{s("channel"), s("mic")}}},
        {"no words", "/recordings/call.m4a", 0, std::nullopt, s("sk-test"), LoopbackHttpServer::Reply::json(R"({"text":"","language_code":"eng","words":[]})"),
         s("SCRIBE-PROBE call.m4a mic: EMPTY model=scribe_v2 lang=eng audio=90s ms=*"), true, s("cloud-error"),
         QJsonObject{{s("status"), 0}, {s("message"), s("no words on the mic channel")}}},
        {"a refused key", "/recordings/call.m4a", 1, std::nullopt, s("sk-test"),
         LoopbackHttpServer::Reply::json(QJsonDocument(QJsonObject{{s("detail"), QJsonObject{{s("message"), message300}}}}).toJson(),
                                         401),
         s("SCRIBE-PROBE call.m4a sys: FAILED model=scribe_v2 status=401 ") + message300, false, s("cloud-error"),
         QJsonObject{{s("status"), 401}, {s("message"), message300.left(200)}}},
        {"no key stored", "/recordings/call.m4a", 0, std::nullopt, std::nullopt, std::nullopt,
         s("SCRIBE-PROBE call.m4a mic: FAILED model=scribe_v2 status=0 key missing"), false, s("cloud-error"),
         QJsonObject{{s("status"), 0}, {s("message"), s("key missing")}}},
        {"an unreadable recording", "/recordings/missing.m4a", 0, std::nullopt, s("sk-test"), std::nullopt,
         s("SCRIBE-PROBE missing.m4a mic: FAILED model=scribe_v2 status=0 cannot open missing.m4a"), false, s("cloud-error"),
         QJsonObject{{s("status"), 0}, {s("message"), s("cannot open missing.m4a")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journal);
        server.clearRequests();
        if (c.reply) server.enqueue(s("/v1/speech-to-text"), *c.reply);
        const ProbeReport outcome = ScribeProbe::run(s(c.audio), c.channel, c.language, context(c.key));

        QString report = outcome.text;
        report.replace(QRegularExpression(s("ms=\\d+")), s("ms=*"));
        EXPECT_EQ(report, c.report);
        EXPECT_EQ(outcome.measured, c.answered);
        const QList<QJsonObject> written = rows();
        ASSERT_EQ(written.size(), 1);
        EXPECT_EQ(written[0].value(s("event")).toString(), c.event);
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it)
            EXPECT_EQ(written[0].value(it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(server.requestCount(), c.reply ? 1 : 0);
        if (c.reply) {
            const QByteArray body = server.requests().at(0).body;
            EXPECT_EQ(body.contains("name=\"diarize\"\r\n\r\ntrue"), c.channel == 1);
            EXPECT_EQ(body.contains("name=\"language_code\"\r\n\r\n" + c.language.value_or(QString()).toUtf8()),
                      c.language.has_value());
        }
    }
}

TEST_F(ScribeProbeTest, ThePricedCallAndTheModelFromTheEnvironment) {
    server.enqueue(s("/v1/speech-to-text"), LoopbackHttpServer::Reply::json(scribeAnswer(s("hej"), {})));
    ScribeProbe::Context c = context();
    c.env.set(s("QUILLORY_SCRIBE_MODEL"), s(""));  // empty counts as absent
    EXPECT_TRUE(ScribeProbe::run(s("a.wav"), 0, std::nullopt, c).text.contains(s("model=scribe_v2 ")));
    const QJsonObject row = rows().value(0);
    EXPECT_NEAR(row.value(s("usd")).toDouble(), 90.5 * 0.22 / 3600, 1e-6);  // rounded to six places

    c.env.set(s("QUILLORY_SCRIBE_MODEL"), s("scribe_v1"));
    EXPECT_TRUE(ScribeProbe::run(s("a.wav"), 0, std::nullopt, c).text.contains(s("FAILED model=scribe_v1 status=404")));
}

TEST(ScribeAddress, OnlyATestRunMayNameALoopbackService) {
    const QString fixed = ScribeTranscriber::defaultBaseURL;
    const struct {
        const char* name;
        QHash<QString, QString> env;
        QString base;
    } cases[] = {
        {"test run, loopback", {{s("QUILLORY_TEST_RUN"), s("")}, {s("QUILLORY_SCRIBE_BASE"), s("http://127.0.0.1:9/v1")}},
         s("http://127.0.0.1:9/v1")},
        {"not a test run", {{s("QUILLORY_SCRIBE_BASE"), s("http://127.0.0.1:9/v1")}}, fixed},
        {"another host", {{s("QUILLORY_TEST_RUN"), s("1")}, {s("QUILLORY_SCRIBE_BASE"), s("http://example.com/v1")}}, fixed},
        {"nothing set", {}, fixed},
    };
    for (const auto& c : cases) EXPECT_EQ(ScribeTranscriber::defaultBase(Env(c.env)), c.base) << c.name;
}

}  // namespace
