#include "ChildProcess.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// Standard input given as bytes: read whole by a child that wants it; a child
// that never reads it, or leaves at once, costs this process nothing.
TEST(ChildProcess, StandardInputBytes) {
    const QByteArray big(4 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray expected;
    };
    const Case cases[] = {
        {"read whole", {"-c", "wc -c"}, QByteArray::number(big.size()) + "\n"},
        {"never read", {"-c", "echo gone"}, "gone\n"},
        {"closed at once", {"-c", "exec 0<&-; echo closed"}, "closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildProcess::Result result = ChildProcess::run("/bin/sh", c.arguments, std::chrono::seconds(20), big);
        EXPECT_TRUE(result.succeeded()) << result.startError.toStdString();
        EXPECT_EQ(result.standardOutput.trimmed(), c.expected.trimmed());
    }
}

TEST(ChildProcess, ProgramsByNameAndMissingOnes) {
    const ChildProcess::Result found = ChildProcess::run("echo", {"hi"}, std::chrono::seconds(5));
    EXPECT_TRUE(found.succeeded());
    EXPECT_EQ(found.standardOutput, "hi\n");
    const ChildProcess::Result missing = ChildProcess::run("no-such-program-here", {}, std::chrono::seconds(5));
    EXPECT_FALSE(missing.started);
    EXPECT_TRUE(missing.startError.contains("no-such-program-here"));
}

}  // namespace
