#include "ListenerOwner.h"
#include "ReservedPort.h"
#include "TextLiterals.h"
#include "ToolRun.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Lines as the kernel prints them; only the local address, state and uid matter.
QByteArray tcpLine(const char* local, const char* state, uint uid) {
    return QByteArray("   0: ") + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " +
           QByteArray::number(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

const QByteArray kTcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

struct ListenerCase {
    const char* name;
    QByteArray tcp;
    QByteArray tcp6;
    ListenerOwner::Verdict verdict;
};

TEST(ListenerOwner, VerdictFromTheSocketTables) {
    const uint me = ::getuid();
    const uint stranger = me == 1500 ? 1501 : 1500;
    using V = ListenerOwner::Verdict;
    // Port 8178 is 0x1FF2.
    const std::vector<ListenerCase> cases = {
        {"nothing listens", {}, {}, V::NoListener},
        {"own listener on 127.0.0.1", tcpLine("0100007F:1FF2", "0A", me), {}, V::Trusted},
        {"system account on any address", tcpLine("00000000:1FF2", "0A", 113), {}, V::Trusted},
        {"another user on 127.0.0.1", tcpLine("0100007F:1FF2", "0A", stranger), {}, V::Untrusted},
        {"another user on ::", {}, tcpLine("00000000000000000000000000000000:1FF2", "0A", stranger), V::Untrusted},
        {"another user on ::ffff:127.0.0.1", {}, tcpLine("0000000000000000FFFF00000100007F:1FF2", "0A", stranger), V::Untrusted},
        {"another user on ::1 only (not reached by 127.0.0.1)", {}, tcpLine("00000000000000000000000001000000:1FF2", "0A", stranger), V::NoListener},
        {"another user on another address", tcpLine("0101A8C0:1FF2", "0A", stranger), {}, V::NoListener},
        {"another user's connection, not a listener", tcpLine("0100007F:1FF2", "01", stranger), {}, V::NoListener},
        {"another port", tcpLine("0100007F:1FF3", "0A", stranger), {}, V::NoListener},
        {"own and another user's listener on one port", tcpLine("0100007F:1FF2", "0A", me) + tcpLine("00000000:1FF2", "0A", stranger), {}, V::Untrusted},
        {"a broken line is skipped", QByteArray("   0: zz:qq 0A\n") + tcpLine("0100007F:1FF2", "0A", me), {}, V::Trusted},
    };
    for (const ListenerCase& c : cases) {
        QTemporaryDir dir;
        QFile tcp(dir.filePath(s("tcp"))), tcp6(dir.filePath(s("tcp6")));
        ASSERT_TRUE(tcp.open(QIODevice::WriteOnly) && tcp6.open(QIODevice::WriteOnly));
        tcp.write(kTcpHeader + c.tcp);
        tcp6.write(kTcpHeader + c.tcp6);
        tcp.close();
        tcp6.close();
        EXPECT_EQ(ListenerOwner::check(8178, dir.path()), c.verdict) << c.name;
    }
}

TEST(ListenerOwner, RealListenersOfThisUserAndOfAnother) {
    const quint16 port = ReservedPort::take();
    ASSERT_NE(port, 0);
    EXPECT_EQ(ListenerOwner::check(port), ListenerOwner::Verdict::NoListener);

    QProcess own;
    own.start(s("/usr/bin/python3"), {s("-c"), s("import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1',%1))\ns.listen()\nprint('up',flush=True)\ntime.sleep(30)").arg(port)});
    ASSERT_TRUE(own.waitForReadyRead(10000));
    EXPECT_EQ(ListenerOwner::check(port), ListenerOwner::Verdict::Trusted);
    own.kill();
    own.waitForFinished();

    if (::getuid() != 0) GTEST_SKIP() << "a listener of another user needs root to start";
    QProcess other;
    other.start(s("setpriv"), {s("--reuid=4242"), s("--regid=4242"), s("--clear-groups"), s("/usr/bin/python3"), s("-c"),
                               s("import socket,time\ns=socket.socket(socket.AF_INET6)\ns.bind(('::',%1))\ns.listen()\nprint('up',flush=True)\ntime.sleep(30)").arg(port)});
    ASSERT_TRUE(other.waitForReadyRead(10000)) << other.readAllStandardError().toStdString();
    EXPECT_EQ(ListenerOwner::check(port), ListenerOwner::Verdict::Untrusted);
    EXPECT_EQ(ListenerOwner::untrustedUid(port), 4242u);
    other.kill();
    other.waitForFinished();
}

}  // namespace
