#include "HttpExchange.h"
#include "LoopbackHttpServer.h"
#include "OpenRouterClient.h"
#include "TextLiterals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

class OpenRouterClientTest : public ::testing::Test {
protected:
    OpenRouterClient client(const QString& key = "sk-or-test-1234567890") const {
        OpenRouterClient c;
        c.baseURL = server.url("/api/v1/").toString();
        c.timeout = 5;
        c.key = [key]() -> std::optional<QString> { return key; };
        return c;
    }

    LoopbackHttpServer server;
};

TEST_F(OpenRouterClientTest, SendsTheHeadersAndBody) {
    server.enqueue("/api/v1/chat/completions",
                   LoopbackHttpServer::Reply::json(R"({"model":"m-served","choices":[{"message":{"content":"hi"}}]})"));
    const OpenRouterResponse response = client().chat("m/one", "be brief", "hello", 0.2, true, std::nullopt);
    EXPECT_EQ(response.content, "hi");
    EXPECT_EQ(response.model, "m-served");

    ASSERT_EQ(server.requestCount(), 1);
    const LoopbackHttpServer::Request request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-or-test-1234567890");
    EXPECT_EQ(request.header("HTTP-Referer"), OpenRouterClient::referer);
    EXPECT_EQ(request.header("X-Title"), "Quillory");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body, QJsonDocument::fromJson(R"({"model":"m/one","temperature":0.2,"stream":false,
        "usage":{"include":true},"messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hello"}],
        "response_format":{"type":"json_object"}})").object());
}

TEST_F(OpenRouterClientTest, OptionalBodyKeys) {
    const QJsonObject plain = OpenRouterClient::body("m", "s", "u", 0, false, std::nullopt);
    EXPECT_FALSE(plain.contains("response_format"));
    EXPECT_FALSE(plain.contains("max_tokens"));
    const QJsonObject capped = OpenRouterClient::body("m", "s", "u", 0, false, 512);
    EXPECT_EQ(capped.value("max_tokens").toInteger(), 512);
    EXPECT_EQ(capped.value("temperature").toDouble(), 0.0);
}

TEST_F(OpenRouterClientTest, Replies) {
    const QByteArray plain1000 = QByteArray(1000, 'p');
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<OpenRouterResponse> response;  // else the error below
        OpenRouterError::Kind kind = OpenRouterError::Kind::Http;
        int errorStatus = 0;
        QString sentence;
    };
    const Case cases[] = {
        {"full reply", 200,
         R"({"model":"x/served","choices":[{"message":{"content":"A"}}],"usage":{"prompt_tokens":900,"completion_tokens":150,"cost":0.0021}})",
         OpenRouterResponse{"A", "x/served", 900, 150, 0.0021, 0}, {}, 0, {}},
        {"no usage, no model", 200, R"({"choices":[{"message":{"content":"B"}}]})",
         OpenRouterResponse{"B", "m", 0, 0, 0, 0}, {}, 0, {}},
        {"numbers as strings and fractions", 200,
         R"({"choices":[{"message":{"content":"C"}}],"usage":{"prompt_tokens":12.7,"completion_tokens":"7","cost":"0.5"}})",
         OpenRouterResponse{"C", "m", 12, 7, 0.5, 0}, {}, 0, {}},
        {"unreadable numbers count as 0", 200,
         R"({"choices":[{"message":{"content":"D"}}],"usage":{"prompt_tokens":"many","completion_tokens":1e300,"cost":true}})",
         OpenRouterResponse{"D", "m", 0, 0, 0, 0}, {}, 0, {}},
        {"429 with the service's message", 429, R"({"error":{"message":"slow down","code":429}})", std::nullopt,
         OpenRouterError::Kind::Http, 429, "OpenRouter HTTP 429: slow down"},
        {"a top-level message", 401, R"({"message":"who are you"})", std::nullopt, OpenRouterError::Kind::Http, 401,
         "OpenRouter HTTP 401: who are you"},
        {"502 with plain text: its first 400 bytes", 502, plain1000, std::nullopt, OpenRouterError::Kind::Http, 502,
         "OpenRouter HTTP 502: " + QString(400, 'p')},
        {"200 with an error and a digit-string code", 200, R"({"error":{"message":"upstream","code":"503"}})",
         std::nullopt, OpenRouterError::Kind::Http, 503, "OpenRouter HTTP 503: upstream"},
        {"200 with an error without code or message", 200, R"({"error":{}})", std::nullopt,
         OpenRouterError::Kind::Http, 200, "OpenRouter HTTP 200: unknown error"},
        {"an error that is no object is ignored", 200, R"({"error":"x","choices":[{"message":{"content":"E"}}]})",
         OpenRouterResponse{"E", "m", 0, 0, 0, 0}, {}, 0, {}},
        {"empty choices", 200, R"({"choices":[]})", std::nullopt, OpenRouterError::Kind::BadResponse, 0,
         "OpenRouter returned an unusable response: no choices[0].message.content"},
        {"content that is not text", 200, R"({"choices":[{"message":{"content":null}}]})", std::nullopt,
         OpenRouterError::Kind::BadResponse, 0,
         "OpenRouter returned an unusable response: no choices[0].message.content"},
        {"not JSON", 200, "<html>", std::nullopt, OpenRouterError::Kind::BadResponse, 0,
         "OpenRouter returned an unusable response: body is not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue("/api/v1/chat/completions", LoopbackHttpServer::Reply::json(c.body, c.status));
        try {
            OpenRouterResponse response = client().chat("m", "s", "u", 0.2, true, std::nullopt);
            ASSERT_TRUE(c.response) << "no error";
            EXPECT_GE(response.ms, 0);
            response.ms = 0;
            EXPECT_EQ(response, *c.response);
        } catch (const OpenRouterError& error) {
            ASSERT_FALSE(c.response) << error.what();
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.status(), c.errorStatus);
            EXPECT_EQ(error.sentence(), c.sentence);
        }
    }
}

TEST_F(OpenRouterClientTest, NoKeyNoRequest) {
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>(QString())}) {
        OpenRouterClient c = client();
        c.key = [key] { return key; };
        try {
            c.chat("m", "s", "u", 0, false, 512);
            ADD_FAILURE() << "no error";
        } catch (const OpenRouterError& error) {
            EXPECT_EQ(error.kind(), OpenRouterError::Kind::NoKey);
            EXPECT_EQ(error.sentence(),
                      "No OpenRouter key stored. Run Quillory -storeKey openrouter and pipe the key to it.");
        }
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(OpenRouterClientTest, AnEchoedKeyNeverReachesTheError) {
    const QString key = "sk-or-v1-SECRETSECRETSECRET";
    // A proxy echoing the request headers; the key sits across the 400-byte cut.
    const QByteArray echo = QByteArray(385, '.') + "Authorization: Bearer " + key.toUtf8() + "\n";
    const QByteArray inMessage = R"({"error":{"message":"bad header Bearer )" + key.toUtf8() + R"(","code":400}})";
    for (const QByteArray& body : {echo, inMessage}) {
        for (int status : {400, 200}) {
            server.enqueue("/api/v1/chat/completions", LoopbackHttpServer::Reply::text(body, status));
            try {
                client(key).chat("m", "s", "u", 0.2, true, std::nullopt);
                ADD_FAILURE() << "no error";
            } catch (const OpenRouterError& error) {
                EXPECT_FALSE(error.sentence().contains("SECRETS")) << error.what();
                EXPECT_FALSE(error.sentence().contains(key.left(12))) << error.what();
            }
        }
    }
}

TEST_F(OpenRouterClientTest, TransportFailurePassesThrough) {
    OpenRouterClient c = client();
    c.baseURL = "http://127.0.0.1:1/";
    EXPECT_THROW(c.chat("m", "s", "u", 0, false, std::nullopt), HttpExchange::TransportError);
}

TEST(OpenRouterBase, OnlyATestRunReachesTheLoopback) {
    struct Case {
        const char* name;
        QHash<QString, QString> env;
        QString base;
    };
    const QString service = "https://openrouter.ai/api/v1/";
    const Case cases[] = {
        {"nothing set", {}, service},
        {"a test run on 127.0.0.1", {{"QUILLORY_TEST_RUN", "1"}, {"QUILLORY_OPENROUTER_BASE", "http://127.0.0.1:9/v1/"}},
         "http://127.0.0.1:9/v1/"},
        {"outside a test run", {{"QUILLORY_OPENROUTER_BASE", "http://127.0.0.1:9/v1/"}}, service},
        {"another host", {{"QUILLORY_TEST_RUN", "1"}, {"QUILLORY_OPENROUTER_BASE", "http://example.com/"}}, service},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenRouterClient::defaultBaseURL(Env(c.env)), c.base);
    }
}

}  // namespace
