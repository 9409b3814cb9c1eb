#include "LoopbackHttp.h"
#include "LoopbackHttpServer.h"
#include "ReservedPort.h"
#include "TextLiterals.h"

#include <gtest/gtest.h>

#include <QDir>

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
    const quint16 closedPort = ReservedPort::take();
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
    // Not the reply's three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500));
}

int openDescriptors() { return int(QDir(s("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()); }

// A descriptor the client let go of may still be closing: the count is read
// once it is back where it was, or after 30 s.
int descriptorsOnceSettledAt(int expected) {
    for (int i = 0; i < 3000 && openDescriptors() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return openDescriptors();
}

// The question a starting server is asked again and again: answered by the
// return value, whatever the reason, and nothing is left open behind it.
TEST(LoopbackHttp, AcceptsTellsWhetherSomethingListens) {
    // What a first server makes once per process stays; it is made before
    // anything is counted.
    { LoopbackHttpServer warmUp; }
    const quint16 closedPort = ReservedPort::take();
    std::stop_source stopped;
    stopped.request_stop();
    struct Case {
        const char* name;
        bool toTheServer;
        std::stop_token stop;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a listener", true, {}, true},
        {"nothing on the port", false, {}, false},
        {"asked to stop before", true, stopped.get_token(), false},
    };
    for (const Case& c : cases) {
        const int before = openDescriptors();
        {
            // Each case has a server of its own, gone before the count: on a
            // loaded machine it may take a case's connections from the kernel
            // only while the next case is being counted.
            LoopbackHttpServer server;
            const quint16 port = c.toTheServer ? server.port() : closedPort;
            for (int round = 0; round < 20; ++round) {
                bool accepted = !c.accepted;
                EXPECT_NO_THROW(accepted = LoopbackHttp::accepts(port, std::chrono::milliseconds(1000), c.stop)) << c.name;
                ASSERT_EQ(accepted, c.accepted) << c.name << ", round " << round;
            }
            EXPECT_EQ(server.requestCount(), 0) << c.name << ": a connection that is only checked sends nothing";
        }
        EXPECT_EQ(descriptorsOnceSettledAt(before), before) << c.name;
    }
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
    // Well short of the reply's five seconds, with room for a busy machine.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(4)), std::future_status::ready);
    EXPECT_EQ(result.get(), Kind::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
}

}  // namespace
