#include "ServiceProcess.h"
#include "ToolRun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

bool processExists(qint64 pid) { return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH; }

QStringList shell(const char* script) { return {QStringLiteral("-c"), QString::fromLatin1(script)}; }

// The sentence of the error `action` throws, or "no error".
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QuilloryError& error) {
        return error.sentence();
    }
    return QStringLiteral("no error");
}

TEST(ToolRun, ReportsFailuresClearly) {
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        const char* expected;  // part of the message
    };
    const Case cases[] = {
        {"non-zero exit", QStringLiteral("sh"), shell("echo first >&2; echo 'the reason' >&2; exit 3"),
         "exited with code 3: first\nthe reason"},
        {"signal", QStringLiteral("sh"), shell("kill -KILL $$"), "was ended by a signal"},
        {"missing tool", QStringLiteral("quillory-no-such-tool"), {}, "Cannot start quillory-no-such-tool"},
        {"time limit", QStringLiteral("sh"), shell("echo 'stuck' >&2; exec sleep 30"),
         "did not finish within 1000 ms: stuck"},
    };
    for (const Case& c : cases) {
        const QString message = errorOf([&] { ToolRun::check(c.program, c.arguments, 1000ms); });
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.expected))) << c.name << ": " << message.toStdString();
    }
}

TEST(ServiceProcess, ReadsTheReadyLineAndStopsPolitely) {
    qint64 pid = 0;
    {
        ServiceProcess service(QStringLiteral("sh"), shell("echo 'listening on x'; exec sleep 30"));
        pid = service.pid();
        EXPECT_EQ(service.readLine(), "listening on x");
        EXPECT_TRUE(service.isRunning());
        EXPECT_EQ(service.stop(), ServiceProcess::Ending::Terminated);
        EXPECT_FALSE(service.isRunning());
        EXPECT_EQ(service.stop(), ServiceProcess::Ending::AlreadyGone);
    }
    EXPECT_FALSE(processExists(pid));
}

TEST(ServiceProcess, KillsAServiceThatIgnoresTerm) {
    // An ignored signal stays ignored across exec.
    ServiceProcess service(QStringLiteral("sh"), shell("trap '' TERM; echo ready; exec sleep 30"));
    EXPECT_EQ(service.readLine(), "ready");
    const qint64 pid = service.pid();
    EXPECT_EQ(service.stop(200ms), ServiceProcess::Ending::Killed);
    EXPECT_FALSE(processExists(pid));
}

TEST(ServiceProcess, GoingAwayStopsTheService) {
    qint64 pid = 0;
    {
        ServiceProcess service(QStringLiteral("sleep"), {QStringLiteral("30")});
        pid = service.pid();
        EXPECT_TRUE(processExists(pid));
    }
    EXPECT_FALSE(processExists(pid));
}

TEST(ServiceProcess, ReadLineFailuresQuoteTheServicesComplaint) {
    ServiceProcess quiet(QStringLiteral("sh"), shell("echo 'still warming up' >&2; exec sleep 30"));
    EXPECT_THAT(errorOf([&] { quiet.readLine(200ms); }).toStdString(),
                HasSubstr("printed no line within 200 ms: still warming up"));
    ServiceProcess failing(QStringLiteral("sh"), shell("echo 'bad config' >&2; exit 3"));
    EXPECT_THAT(errorOf([&] { failing.readLine(5s); }).toStdString(),
                HasSubstr("ended before it printed a line: bad config"));
    EXPECT_THROW(ServiceProcess(QStringLiteral("quillory-no-such-service"), {}), ServiceProcess::Error);
}

}  // namespace
