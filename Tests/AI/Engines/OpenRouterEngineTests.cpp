#include "AIEngineError.h"
#include "AnalysisRequest.h"
#include "AtomicFile.h"
#include "CallAnalysis.h"
#include "CallCost.h"
#include "CaptureJournal.h"
#include "Frontmatter.h"
#include "JournalRows.h"
#include "LoopbackHttpServer.h"
#include "OpenRouterEngine.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

class OpenRouterEngineTest : public ::testing::Test {
protected:
    OpenRouterEngine engine(const QString& key = "sk-or-v1-KEYKEYKEYKEY") const {
        OpenRouterClient client;
        client.baseURL = server.url("/v1/").toString();
        client.timeout = 5;
        client.key = [key]() -> std::optional<QString> { return key; };
        return OpenRouterEngine("anthropic/asked", client, [path = journalPath()](const QString& e, const QJsonObject& f) {
            CaptureJournal::append(e, f, path);
        });
    }
    QString journalPath() const { return home.path() + "/journal.jsonl"; }
    QList<QJsonObject> rows() const { return JournalRows::read(journalPath()); }
    static QByteArray reply(const QByteArray& content, const QByteArray& usage) {
        QJsonObject root{{"model", "anthropic/served"},
                         {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", QString(content)}}}}}}};
        if (!usage.isEmpty()) root.insert("usage", QJsonDocument::fromJson(usage).object());
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    }

    TempHome home;
    LoopbackHttpServer server;
    AnalysisRequest request{"Ann", "", "", "", "Mic: hello\nRemote 1: hi", true, "", {}, ""};
};

TEST_F(OpenRouterEngineTest, APaidAnswerIsMeteredAndStamped) {
    server.enqueue("/v1/chat/completions",
                   LoopbackHttpServer::Reply::json(reply(R"({"title":"Plan","summary":"We planned."})",
                                                         R"({"prompt_tokens":10,"completion_tokens":5,"cost":0.25})")));
    const QString note = home.write("Calls/call.md", "---\nstatus: analyzed\n---\n\n## Conversation\n");
    CallAnalysis analysis;
    CallCost::track(note, [&] { analysis = engine().analyze(request); });
    EXPECT_EQ(analysis.title, "Plan");
    EXPECT_EQ(Frontmatter::value(*AtomicFile::readText(note), "cloud_cost_usd"), QString("0.2500"));

    const QJsonObject body = QJsonDocument::fromJson(server.requests().first().body).object();
    EXPECT_EQ(body.value("temperature").toDouble(), 0.2);
    EXPECT_EQ(body.value("response_format").toObject().value("type").toString(), "json_object");
    EXPECT_FALSE(body.contains("max_tokens"));

    ASSERT_EQ(rows().size(), 1);
    const QJsonObject row = rows().first();
    EXPECT_EQ(row.value("event").toString(), "cloud-call");
    EXPECT_EQ(row.value("provider").toString(), "openrouter");
    EXPECT_EQ(row.value("model").toString(), "anthropic/served");
    EXPECT_EQ(row.value("usd").toDouble(), 0.25);
    EXPECT_EQ(row.value("inputTokens").toInteger(), 10);
}

TEST_F(OpenRouterEngineTest, FailuresAreJournaled) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        QStringList events;
        int status;
    };
    const Case cases[] = {
        {"an unpriced answer that is no analysis", LoopbackHttpServer::Reply::json(reply("no json here", "")),
         {"cloud-call", "cloud-error"}, 0},
        {"a 429", LoopbackHttpServer::Reply::json(R"({"error":{"message":"busy"}})", 429), {"cloud-error"}, 429},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        server.enqueue("/v1/chat/completions", c.reply);
        EXPECT_ANY_THROW(engine().analyze(request));
        QStringList events;
        for (const QJsonObject& row : rows()) events << row.value("event").toString();
        EXPECT_EQ(events, c.events);
        const QJsonObject error = rows().last();
        EXPECT_EQ(error.value("model").toString(), "anthropic/asked");
        EXPECT_EQ(error.value("status").toInt(), c.status);
        if (c.events.size() == 2) {
            EXPECT_EQ(rows().first().value("usd").toDouble(-1), 0.0);
        }
    }
}

TEST_F(OpenRouterEngineTest, AnEchoedKeyStaysOutOfTheJournal) {
    const QString key = "sk-or-v1-ECHOECHOECHO";
    server.enqueue("/v1/chat/completions",
                   LoopbackHttpServer::Reply::text("Bad request. Headers: Authorization: Bearer " + key.toUtf8(), 400));
    try {
        engine(key).analyze(request);
        ADD_FAILURE() << "no error";
    } catch (const OpenRouterError& error) {
        EXPECT_EQ(error.status(), 400);
        EXPECT_FALSE(error.sentence().contains(key));
    }
    const QByteArray journal = AtomicFile::read(journalPath()).value_or(QByteArray());
    EXPECT_TRUE(journal.contains("cloud-error"));
    EXPECT_FALSE(journal.contains("ECHOECHO"));
}

}  // namespace
