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

}  // namespace
