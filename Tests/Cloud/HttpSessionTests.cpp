#include "HTTPClientError.h"
#include "HttpSession.h"
#include "LoopbackHttpServer.h"
#include "TextLiterals.h"
#include "ThrownText.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpSessionHeaders, ALineBreakInAHeaderIsRefusedBeforeAnythingIsSent) {
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::text("ok"));
    struct Case {
        const char* name;
        HttpSession::Header header;
    };
    const Case cases[] = {
        {"CR LF in a key", {"Authorization", QByteArray("Bearer sk-x\r\nX-Injected: yes")}},
        {"a lone LF", {"xi-api-key", QByteArray("sk-x\nX-Injected: yes")}},
        {"a lone CR", {"xi-api-key", QByteArray("sk-x\rX-Injected: yes")}},
        {"a NUL", {"xi-api-key", QByteArray("sk-x\0tail", 9)}},
        {"a line break in the name", {QByteArray("X-A\r\nX-Injected"), "yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpSession::Request request;
        request.url = server.url(s("/any"));
        request.headers = {{"Content-Type", "text/plain"}, c.header};
        const QString text = thrownText([&] { HttpSession::shared().send(request); });
        EXPECT_TRUE(text.contains(s("holds a line break"))) << text.toStdString();
        EXPECT_FALSE(text.contains(s("sk-x"))) << "the value is never told";
    }
    EXPECT_EQ(server.requestCount(), 0);

    HttpSession::Request plain;
    plain.url = server.url(s("/any"));
    plain.headers = {{"Authorization", "Bearer sk-x"}};
    EXPECT_EQ(HttpSession::shared().send(plain).status, 200);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().header("X-Injected"), QByteArray());
}

TEST(HttpSessionLimits, SilenceAndATrickleAreTimeOutsThatSaySo) {
    using namespace std::chrono_literals;
    const QList<QByteArray> trickle(200, QByteArray("x"));
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        double inactivity;
        double body;
        bool streamedToCaller;
        QString error;  // empty: an answer
    };
    const Case cases[] = {
        {"nothing comes", LoopbackHttpServer::Reply::text("late").after(5s), 0.3, 120, false,
         s("the request timed out: nothing came for 0.3 s")},
        {"a byte at a time", LoopbackHttpServer::Reply::streamed(trickle, 50ms, "application/json"), 120, 0.4, false,
         s("the request timed out: the reply did not finish within 0.4 s of its first byte")},
        {"a stream handed over as it comes", LoopbackHttpServer::Reply::streamed(trickle.mid(0, 12), 50ms), 120, 0.2, true,
         QString()},
        {"a quick body", LoopbackHttpServer::Reply::json(R"({"ok":true})"), 0.3, 0.3, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        server.setFallback(c.reply);
        HttpSession::Request request;
        request.url = server.url(s("/api/chat"));
        request.timeoutSeconds = 1800;
        request.inactivitySeconds = c.inactivity;
        request.bodySeconds = c.body;
        QByteArray handed;
        if (c.streamedToCaller) request.onData = [&handed](const QByteArray& piece) { return handed += piece, true; };
        if (c.error.isEmpty()) {
            EXPECT_EQ(HttpSession::shared().send(request).status, 200);
            if (c.streamedToCaller) {
                EXPECT_EQ(handed, QByteArray(12, 'x'));
            }
        } else {
            const QString text = thrownText([&] { HttpSession::shared().send(request); });
            EXPECT_TRUE(text.endsWith(c.error)) << text.toStdString();
        }
    }
}

}  // namespace
