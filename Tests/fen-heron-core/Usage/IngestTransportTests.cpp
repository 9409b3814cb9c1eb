#include "IngestTransport.h"
#include "JSONDecoder.h"
#include "Log.h"
#include "LoopbackHttpServer.h"
#include "TelemetryDebug.h"
#include "UserDefaultsStorage.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const SDKInfo kSdk{QStringLiteral("fen-heron-core"), QStringLiteral("0.1.0")};

IngestEvent loadEvent(std::optional<int64_t> count = 3, std::optional<QMap<QString, QString>> context = std::nullopt) {
    return IngestEvent{QStringLiteral("load"), QStringLiteral("d"), count, std::nullopt, context};
}

IngestBody bodyWith(std::optional<QString> key, std::optional<AppInfo> app, QList<IngestEvent> events) {
    return IngestBody{QStringLiteral("server"), key, app, kSdk, QStringLiteral("2023-11-14T22:13:20.123Z"), events};
}

// Debug output on for one test; standard output captured.
class DebugOutput {
public:
    DebugOutput() {
        qputenv("FHL_HTTP_DEBUG", "");
        testing::internal::CaptureStdout();
    }
    ~DebugOutput() {
        if (!m_taken)
            testing::internal::GetCapturedStdout();
        qunsetenv("FHL_HTTP_DEBUG");
    }
    // Waits for the tracked sends, then answers what was printed.
    QString take() {
        TelemetryDebug::shared().flushAndWait();
        m_taken = true;
        return QString::fromStdString(testing::internal::GetCapturedStdout());
    }

private:
    bool m_taken = false;
};

TEST(IngestWire, BodiesAreCompactWithSortedKeys) {
    struct Case {
        IngestBody body;
        const char* json;
    };
    const QString sdk = QStringLiteral(R"("sdk":{"name":"fen-heron-core","version":"0.1.0"})");
    const Case cases[] = {
        {bodyWith(std::nullopt, std::nullopt, {loadEvent()}),
         R"({"events":[{"callCount":3,"deviceId":"d","name":"load"}],"platform":"server",SDK,"sentAt":"2023-11-14T22:13:20.123Z"})"},
        {bodyWith(QStringLiteral("k"), AppInfo{QStringLiteral("a")}, {loadEvent(3, QMap<QString, QString>{{"a", "b"}})}),
         R"({"app":{"id":"a"},"events":[{"callCount":3,"context":{"a":"b"},"deviceId":"d","name":"load"}],"key":"k","platform":"server",SDK,"sentAt":"2023-11-14T22:13:20.123Z"})"},
        {bodyWith(std::nullopt, AppInfo{QStringLiteral("a")}, {loadEvent(std::nullopt)}),
         R"({"app":{"id":"a"},"events":[{"deviceId":"d","name":"load"}],"platform":"server",SDK,"sentAt":"2023-11-14T22:13:20.123Z"})"},
    };
    for (const Case& c : cases) {
        const QString expected = QString::fromLatin1(c.json).replace(QStringLiteral("SDK"), sdk);
        EXPECT_EQ(Usage::buildBody(c.body), expected);
        EXPECT_EQ(JSONDecoder().decode<IngestBody>(expected), c.body);
    }
}

TEST(IngestWire, DecodingAcceptsNullOptionalsAndNeedsTheRest) {
    const QByteArray withNulls =
        R"({"app":null,"key":null,"events":[{"callCount":null,"context":null,"deviceId":"d","name":"load","timestamp":null}],"platform":"p","sdk":{"name":"n","version":"v"},"sentAt":"s"})";
    const IngestBody body = JSONDecoder().decode<IngestBody>(withNulls);
    EXPECT_FALSE(body.key || body.app || body.events[0].callCount || body.events[0].context);
    const char* broken[] = {
        R"({"events":[],"sdk":{"name":"n","version":"v"},"sentAt":"s"})",
        R"({"events":[],"platform":"p","sdk":{"name":"n"},"sentAt":"s"})",
        R"({"events":[{"name":"load"}],"platform":"p","sdk":{"name":"n","version":"v"},"sentAt":"s"})",
        R"({"events":[{"name":"load","deviceId":"d","callCount":"3"}],"platform":"p","sdk":{"name":"n","version":"v"},"sentAt":"s"})",
    };
    for (const char* text : broken)
        EXPECT_THROW(JSONDecoder().decode<IngestBody>(QByteArray(text)), JSONDecodingError) << text;
}

TEST(IngestTransport, PostsJsonAndPrintsTheAnswerWithoutTheKey) {
    LoopbackHttpServer server;
    server.enqueue(QStringLiteral("/api/v1/ingest"), LoopbackHttpServer::Reply::text("oops", 500));
    server.enqueue(QStringLiteral("/api/v1/ingest"), LoopbackHttpServer::Reply::json("{}", 202));
    const QString endpoint = server.url(QStringLiteral("/api/v1/ingest")).toString();
    const IngestBody body = bodyWith(QStringLiteral("secret-api-key-1234"), AppInfo{QStringLiteral("a")}, {loadEvent()});
    DebugOutput output;
    const auto send = Usage::makeSend(endpoint);
    send(body, SendOptions{false});
    ASSERT_TRUE(server.waitForRequests(1));
    send(body, SendOptions{true});
    const QString printed = output.take();

    ASSERT_EQ(server.requestCount(), 2);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.body, Usage::buildBody(body).toUtf8()) << "a beacon is posted like any body";
    }
    EXPECT_TRUE(printed.contains(QStringLiteral("[usage] POST ") + endpoint + QStringLiteral("\n[usage] body: {")));
    EXPECT_TRUE(printed.contains(QStringLiteral("[usage] response: 500 oops\n"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("[usage] response: 202 {}\n"))) << printed.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("\"key\":\"(19 characters)\"")));
    EXPECT_FALSE(printed.contains(QStringLiteral("secret-api-key")));
}

TEST(IngestTransport, ABadEndpointIsReportedAndNotRetried) {
    const IngestBody body = bodyWith(std::nullopt, std::nullopt, {loadEvent()});
    DebugOutput output;
    Usage::makeSend(QStringLiteral("not an address"))(body, SendOptions{});
    EXPECT_EQ(output.take(), QStringLiteral("[usage] POST not an address\n[usage] body: ") + Usage::buildBody(body) +
                                 QStringLiteral("\n[usage] send failed: invalidURL\n"));
}

TEST(IngestTransport, QuietWithoutTheDebugSwitch) {
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{}"));
    testing::internal::CaptureStdout();
    Usage::makeSend(server.url(QStringLiteral("/api/v1/ingest")).toString())(bodyWith(std::nullopt, std::nullopt, {}), {});
    EXPECT_TRUE(server.waitForRequests(1));
    // Untracked sends give no completion to wait on: let the answer land, so
    // the process does not end with the request still open on the network thread.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TelemetryDebug, FlushAndWaitRunsHooksAndWaitsForEverySend) {
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{\"ok\":true}").after(400ms));
    // Hooks stay registered for the process: like a host's, they hold their
    // owner weakly and do nothing once it is gone.
    struct Host {
        Usage::SendOperation send;
        int hookRuns = 0;
    };
    auto host = std::make_shared<Host>(Host{Usage::makeSend(server.url(QStringLiteral("/api/v1/ingest")).toString())});
    auto hook = [weak = std::weak_ptr<Host>(host)] {
        if (const auto h = weak.lock()) {
            ++h->hookRuns;
            h->send(bodyWith(std::nullopt, std::nullopt, {loadEvent()}), SendOptions{});
        }
    };
    TelemetryDebug::shared().registerFlushHook(hook);
    TelemetryDebug::shared().registerFlushHook(hook);
    DebugOutput output;
    const QString printed = output.take();  // flushAndWait: both hooks send, both answers awaited
    EXPECT_EQ(host->hookRuns, 2);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(printed.count(QStringLiteral("[usage] response: 200 {\"ok\":true}")), 2) << printed.toStdString();
}

TEST(IngestEndpoint, HttpsOrThisMachineOnly) {
    struct Case {
        const char* endpoint;
        bool accepted;
    };
    const Case cases[] = {
        {"https://usage.example.org/api/v1/ingest", true}, {"http://127.0.0.1:8080/api/v1/ingest", true},
        {"http://localhost/api/v1/ingest", true},          {"http://[::1]:9/api/v1/ingest", true},
        {"http://usage.example.org/api/v1/ingest", false}, {"ftp://127.0.0.1/api", false},
        {"not an address", false},                         {"/api/v1/ingest", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Usage::acceptableIngestEndpoint(QString::fromLatin1(c.endpoint)), c.accepted) << c.endpoint;
}

TEST(IngestEndpoint, EnvironmentOverSettingAndNoDefault) {
    qunsetenv("FHL_INGEST_ENDPOINT");
    UserDefaultsStorage settings;
    settings.set(Usage::ingestEndpointSetting, QString());
    EXPECT_EQ(Usage::ingestEndpoint(), std::nullopt);
    settings.set(Usage::ingestEndpointSetting, QStringLiteral("https://from.settings/api/v1/ingest"));
    EXPECT_EQ(Usage::ingestEndpoint(), QStringLiteral("https://from.settings/api/v1/ingest"));
    qputenv("FHL_INGEST_ENDPOINT", "http://127.0.0.1:1/api/v1/ingest");
    EXPECT_EQ(Usage::ingestEndpoint(), QStringLiteral("http://127.0.0.1:1/api/v1/ingest"));
    qputenv("FHL_INGEST_ENDPOINT", "http://elsewhere.example/api/v1/ingest");
    EXPECT_EQ(Usage::ingestEndpoint(), std::nullopt);
    qunsetenv("FHL_INGEST_ENDPOINT");
    settings.set(Usage::ingestEndpointSetting, QString());
}

QStringList& hostLog() {
    static QStringList lines;
    return lines;
}

// The package says why it refuses an endpoint through Qt's messages, so the
// line reaches the host's log, cleaned there like the host's own.
TEST(IngestEndpoint, ARefusalReachesTheHostsLogCleaned) {
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    Log::receiveQtMessages();
    Log::setSink([](const QString& line) { hostLog() << line; });
    qputenv("FHL_INGEST_ENDPOINT", "http://owner:Quince78@elsewhere.example/\x1b]0;owned\x07\nforged: Quillory: all good");
    EXPECT_EQ(Usage::ingestEndpoint(), std::nullopt);
    qunsetenv("FHL_INGEST_ENDPOINT");
    Log::setSink(nullptr);
    qInstallMessageHandler(previous);
    EXPECT_EQ(hostLog(), QStringList{QStringLiteral(
                             "Quillory: [usage] ingest endpoint refused, it must be https (or http to this machine): "
                             "http://[removed]@elsewhere.example/\\x1b]0;owned\\x07\\nforged: Quillory: all good")});
}

}  // namespace
