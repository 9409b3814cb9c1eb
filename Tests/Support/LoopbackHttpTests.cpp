#include "LoopbackHttp.h"
#include "LoopbackHttpServer.h"
#include "ServerSupervisor.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using Kind = LoopbackHttp::Error::Kind;

TEST(LoopbackHttp, AnswersInEveryFraming) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Reply reply;
        int status;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {"sized body", LoopbackHttpServer::Reply::json(R"({"text":"hi"})"), 200, R"({"text":"hi"})"},
        {"error status is an answer", LoopbackHttpServer::Reply::json(R"({"error":"loading"})", 503), 503, R"({"error":"loading"})"},
        {"chunked body", LoopbackHttpServer::Reply::streamed({"ab", "cd", "e"}, std::chrono::milliseconds(5), "text/plain"), 200, "abcde"},
        {"empty body", LoopbackHttpServer::Reply::text("", 204), 204, ""},
    };
    for (const Case& c : cases) {
        LoopbackHttpServer server;
        server.enqueue(s("/v1/x"), c.reply);
        LoopbackHttp::Request request;
        request.method = "POST";
        request.path = "/v1/x";
        request.contentType = "multipart/form-data; boundary=b";
        request.body = "--b--\r\n";
        const LoopbackHttp::Response response = LoopbackHttp::send(server.port(), request);
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.body, c.body) << c.name;
        ASSERT_EQ(server.requestCount(), 1) << c.name;
        const auto sent = server.requests().first();
        EXPECT_EQ(sent.body, request.body) << c.name;
        EXPECT_EQ(sent.header("Content-Type"), request.contentType) << c.name;
    }
}

TEST(LoopbackHttp, FailuresAreTold) {
    const quint16 closedPort = ServerSupervisor::freePort();
    try {
        LoopbackHttp::send(closedPort, {});
        ADD_FAILURE() << "no error from a closed port";
    } catch (const LoopbackHttp::Error& error) {
        EXPECT_EQ(error.kind(), Kind::Unreachable);
    }

    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{}").after(std::chrono::seconds(3)));
    LoopbackHttp::Request request;
    request.timeout = std::chrono::milliseconds(100);
    const auto before = std::chrono::steady_clock::now();
    try {
        LoopbackHttp::send(server.port(), request);
        ADD_FAILURE() << "no time-out";
    } catch (const LoopbackHttp::Error& error) {
        EXPECT_EQ(error.kind(), Kind::TimedOut);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST(LoopbackHttp, StopTokenAbortsTheRequestInFlight) {
    LoopbackHttpServer server;
    server.setFallback(LoopbackHttpServer::Reply::json("{}").after(std::chrono::seconds(5)));
    std::stop_source stop;
    LoopbackHttp::Request request;
    request.timeout = std::chrono::seconds(30);
    auto result = std::async(std::launch::async, [&] {
        try {
            LoopbackHttp::send(server.port(), request, stop.get_token());
            return Kind::Protocol;
        } catch (const LoopbackHttp::Error& error) {
            return error.kind();
        }
    });
    ASSERT_TRUE(server.waitForRequests(1));
    const auto before = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(result.get(), Kind::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
}

}  // namespace
