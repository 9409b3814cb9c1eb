#include "AIEngineError.h"
#include "AnalysisPrompt.h"
#include "AnalysisRequest.h"
#include "CallAnalysis.h"
#include "FakeOllamaFixture.h"
#include "HTTPClientError.h"
#include "JournalRows.h"
#include "OllamaEngine.h"
#include "OllamaServer.h"
#include "SettingsSandbox.h"
#include "TempHome.h"
#include "TextLiterals.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <thread>

namespace {

constexpr double kHuge = 1e15;  // too big for any machine
const QString kAnswer = R"({"title":"Local","summary":"It ran here."})";

class OllamaEngineTest : public ::testing::Test {
protected:
    void SetUp() override { fake.startExternal(); }
    QString journalPath() const { return home.path() + "/journal.jsonl"; }
    OllamaEngine engine(const QString& model, std::optional<quint64> free = quint64(1) << 40) const {
        OllamaEngine e;
        e.model = model;
        e.journal = JournalRows::writer(journalPath());
        e.availableNow = [free] { return free; };
        return e;
    }
    // The rows without their time stamps.
    QList<QJsonObject> rows() const {
        QList<QJsonObject> out = JournalRows::read(journalPath());
        for (QJsonObject& row : out) row.remove("ts");
        return out;
    }
    QStringList chattedModels() const {
        QStringList models;
        for (const QJsonObject& row : fake.requestsTo("/api/chat"))
            models << QJsonDocument::fromJson(row.value("body").toString().toUtf8()).object().value("model").toString();
        return models;
    }

    TempHome home;
    FakeOllamaFixture fake;
    AnalysisRequest request{"Ann", "", "", "", "Mic: hello there\nRemote 1: hi", true, "", {}, ""};
};

TEST_F(OllamaEngineTest, ChatBodyAndStartRecord) {
    fake.setScript({{"models", QJsonObject{{"qwen3.5:4b", 1000}}}, {"answer", kAnswer}});
    EXPECT_EQ(engine("qwen3.5:4b", std::nullopt).analyze(request).title, "Local");
    const QJsonObject body =
        QJsonDocument::fromJson(fake.requestsTo("/api/chat").first().value("body").toString().toUtf8()).object();
    EXPECT_EQ(body, OllamaEngine::chatBody("qwen3.5:4b", AnalysisPrompt::system(), AnalysisPrompt::user(request)));
    EXPECT_EQ(body.value("options").toObject(), QJsonObject({{"temperature", 0.2}, {"num_ctx", 32768}}));
    EXPECT_EQ(body.value("format").toString(), "json");
    EXPECT_EQ(body.value("keep_alive").toString(), "30m");
    EXPECT_FALSE(body.value("think").toBool(true));
    EXPECT_EQ(rows(), QList<QJsonObject>({QJsonObject{{"event", "analysis-start"}, {"model", "qwen3.5:4b"},
                                                      {"numCtx", 32768}, {"availableGB", -1}, {"resident", false}}}));
}

TEST_F(OllamaEngineTest, SteppingDown) {
    struct Case {
        const char* name;
        QJsonObject script;
        QString model;
        std::optional<quint64> free;
        QStringList chats;
        QList<QJsonObject> fallbacks;  // "model-fallback" rows
        bool answers = true;
    };
    const QJsonObject both{{"qwen3.5:9b", 5e9}, {"qwen3.5:4b", 2e9}};
    const Case cases[] = {
        {"too big: replaced before the first chat",
         {{"models", QJsonObject{{"qwen3.5:9b", kHuge}, {"qwen3.5:4b", 2e9}}}, {"answer", kAnswer}},
         "qwen3.5:9b", std::nullopt, {"qwen3.5:4b"},
         {QJsonObject{{"event", "model-fallback"}, {"from", "qwen3.5:9b"}, {"to", "qwen3.5:4b"}, {"reason", "too-big"}}}},
        {"memory short now", {{"models", both}, {"answer", kAnswer}}, "qwen3.5:9b", 1, {"qwen3.5:4b"},
         {QJsonObject{{"event", "model-fallback"}, {"from", "qwen3.5:9b"}, {"to", "qwen3.5:4b"}, {"reason", "pressure"}}}},
        {"a resident model is never stepped down for pressure",
         {{"models", both}, {"resident", QJsonArray{"qwen3.5:9b"}}, {"answer", kAnswer}}, "qwen3.5:9b", 1,
         {"qwen3.5:9b"}, {}},
        // The server answered: said as its answer, not as a server out of reach.
        {"a 404 for a missing model: retried a rung lower", {{"models", QJsonObject{{"qwen3.5:4b", 2e9}}}, {"answer", kAnswer}},
         "qwen3.5:9b", std::nullopt, {"qwen3.5:9b", "qwen3.5:4b"},
         {QJsonObject{{"event", "model-fallback"}, {"from", "qwen3.5:9b"}, {"to", "qwen3.5:4b"}, {"numCtx", 32768},
                      {"reason", "badResponse(\"Ollama at " + OllamaServer::base() +
                                     " answered HTTP 404: model 'qwen3.5:9b' not found\")"}}}},
        {"a 200 with an error object: retried a rung lower",
         {{"models", both}, {"answer", kAnswer},
          {"chat", QJsonObject{{"qwen3.5:9b", QJsonObject{{"body", R"({"error":"out of memory"})"}}}}}},
         "qwen3.5:9b", std::nullopt, {"qwen3.5:9b", "qwen3.5:4b"},
         {QJsonObject{{"event", "model-fallback"}, {"from", "qwen3.5:9b"}, {"to", "qwen3.5:4b"}, {"numCtx", 32768},
                      {"reason", "badResponse(\"unexpected Ollama chat payload\")"}}}},
        {"the smallest rung never falls back; its error is its server's answer",
         {{"models", both},
          {"chat", QJsonObject{{"qwen3.5:4b", QJsonObject{{"status", 500}, {"body", R"({"error":"model runner has unexpectedly stopped"})"}}}}}},
         "qwen3.5:4b", 1, {"qwen3.5:4b"}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(journalPath());
        QFile::remove(fake.logPath());
        fake.setScript(c.script);
        try {
            EXPECT_EQ(engine(c.model, c.free).analyze(request).title, "Local");
            EXPECT_TRUE(c.answers);
        } catch (const AIEngineError& error) {
            EXPECT_FALSE(c.answers) << error.what();
            EXPECT_EQ(error.kind(), AIEngineError::Kind::BadResponse);
            EXPECT_EQ(error.status(), 500);
            EXPECT_EQ(QString::fromUtf8(error.what()), "AI engine returned an unusable response: Ollama at " + OllamaServer::base() +
                                                           " answered HTTP 500: model runner has unexpectedly stopped");
        }
        EXPECT_EQ(chattedModels(), c.chats);
        QList<QJsonObject> fallbacks;
        for (const QJsonObject& row : rows()) {
            if (row.value("event") == "model-fallback") fallbacks << row;
        }
        EXPECT_EQ(fallbacks, c.fallbacks);
    }
}

TEST_F(OllamaEngineTest, AModelEvictedDuringTheChat) {
    fake.setScript({{"models", QJsonObject{{"qwen3.5:9b", 5e9}, {"qwen3.5:4b", 2e9}}},
                    {"resident", QJsonArray{"qwen3.5:9b:latest"}},
                    {"answer", kAnswer},
                    {"chat", QJsonObject{{"qwen3.5:9b", QJsonObject{{"status", 500}, {"delay_ms", 800}}}}}});
    std::thread evict([&] {
        QDeadlineTimer deadline(5000);
        while (fake.requestsTo("/api/chat").isEmpty() && !deadline.hasExpired()) QThread::msleep(10);
        fake.setScript({{"models", QJsonObject{{"qwen3.5:4b", 2e9}}}, {"answer", kAnswer}});
    });
    EXPECT_EQ(engine("qwen3.5:9b").analyze(request).title, "Local");
    evict.join();
    const QJsonObject last = rows().last();
    EXPECT_EQ(last.value("event").toString(), "model-fallback");
    EXPECT_EQ(last.value("reason").toString(), "pressure-evicted");
    EXPECT_EQ(rows().first().value("resident").toBool(), true);
}

// With no server running, the chat fails with the refused connection, the
// retry a rung lower fails the same way, and its error comes as it is.
TEST_F(OllamaEngineTest, NoServerTheRetryFailsTheSameWay) {
    fake.external.reset();
    QFile::remove(fake.logPath());
    try {
        engine("qwen3.5:9b").analyze(request);
        ADD_FAILURE() << "an analysis without a server";
    } catch (const HTTPClientError& error) {
        EXPECT_EQ(error.kind(), HTTPClientError::Kind::requestFailed);
        EXPECT_TRUE(error.detail().contains(s("refused"), Qt::CaseInsensitive)) << error.what();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "not the connection's error: " << error.what();
    }
    const QJsonObject fallback = rows().last();
    EXPECT_EQ(fallback.value("event").toString(), "model-fallback");
    EXPECT_TRUE(fallback.value("reason").toString().contains(s("refused"), Qt::CaseInsensitive))
        << fallback.value("reason").toString().toStdString();
}

TEST_F(OllamaEngineTest, WarmUpReturnsAtOnce) {
    fake.setScript({{"generate_delay_ms", 3000}});
    qputenv("QUILLORY_OLLAMA_MODEL", "warm:1b");
    QElapsedTimer timer;
    timer.start();
    OllamaEngine::warmUp();
    EXPECT_LT(timer.elapsed(), 2500);  // not the answer's three seconds
    qunsetenv("QUILLORY_OLLAMA_MODEL");
    QDeadlineTimer deadline(5000);
    while (fake.requestsTo("/api/generate").isEmpty() && !deadline.hasExpired()) QThread::msleep(10);
    ASSERT_EQ(fake.requestsTo("/api/generate").size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(fake.requestsTo("/api/generate")[0].value("body").toString().toUtf8()).object(),
              QJsonObject({{"model", "warm:1b"}, {"keep_alive", "30m"}}));
    // Let the warm-up get its answer while the fake still runs: a request left
    // open when the fake goes away can hold the pool, and so the exit, long after.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(15000));
}

TEST(OllamaEngineModel, Configured) {
    SettingsSandbox sandbox;
    const Settings defaults = Settings::standard();
    struct Case {
        const char* name;
        QHash<QString, QString> env;
        std::optional<QString> stored;
        QString model;
    };
    const Case cases[] = {
        {"the variable wins", {{"QUILLORY_OLLAMA_MODEL", "env:1b"}}, "stored:2b", "env:1b"},
        {"an empty variable is ignored", {{"QUILLORY_OLLAMA_MODEL", ""}}, " stored:2b\t", "stored:2b"},
        {"auto with spaces is automatic", {}, "  auto ", "qwen3.5:4b"},
        {"Auto is a model name", {}, "Auto", "Auto"},
        {"nothing stored", {}, std::nullopt, "qwen3.5:4b"},
        {"blank is automatic", {}, "  ", "qwen3.5:4b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            defaults.set("ollamaModel", *c.stored);
        } else {
            defaults.remove("ollamaModel");
        }
        EXPECT_EQ(OllamaEngine::configuredModel(Env(c.env), defaults, 64, true), c.model);
    }
}

}  // namespace
