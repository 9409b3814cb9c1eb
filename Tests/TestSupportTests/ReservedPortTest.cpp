#include "ReservedPort.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QTcpServer>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Two processes trying the same ports in the same order are never handed
// the same one, and a port handed out is free to listen on.
TEST(ReservedPort, NeverHandedToTwoProcesses) {
    QSet<quint16> mine;
    for (int i = 0; i < 3; ++i) mine << ReservedPort::takeFrom(0);
    EXPECT_EQ(mine.size(), 3);

    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        for (int i = 0; i < 3; ++i) {
            const quint16 port = ReservedPort::takeFrom(0);
            if (::write(pipeEnds[1], &port, sizeof port) != sizeof port) ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    QSet<quint16> theirs;
    quint16 port = 0;
    while (::read(pipeEnds[0], &port, sizeof port) == sizeof port) theirs << port;
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(theirs.size(), 3);
    EXPECT_FALSE(theirs.intersects(mine));

    const quint16 next = ReservedPort::take();
    EXPECT_LT(next, 32768) << "below the kernel's ephemeral ports";
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, next)) << next;
}

}  // namespace
