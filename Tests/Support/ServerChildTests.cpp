#include "ServerChild.h"
#include "TextLiterals.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

namespace {

// Gone, or a zombie waiting for whoever adopted it.
bool processGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

template <typename Condition>
bool pollFor(Condition condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        QThread::msleep(50);
    }
    return condition();
}

TEST(ServerChildGroup, TheServersOwnChildrenGoWhenTheOwnerDiesHoweverItDies) {
    struct Case {
        const char* name;
        const char* how;
        int signal;  // 0: the owner ends by itself without destructors
    };
    const Case cases[] = {
        {"SIGKILL", "wait", SIGKILL},
        {"SIGTERM unhandled", "wait", SIGTERM},
        {"an exit that skips destructors", "exit", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString pids = dir.filePath(s("pids"));
        // A grandchild that ignores the polite signals, as a model runner may.
        const QString script = s("(trap '' TERM HUP INT; exec sleep 300) & echo $! > '%1.tmp'; echo $$ >> '%1.tmp'; "
                                 "mv '%1.tmp' '%1'; wait").arg(pids);
        QProcess owner;
        owner.start(s(QUILLORY_SERVER_CHILD_HOLDER), {script, s(c.how)});
        ASSERT_TRUE(owner.waitForStarted(10'000));
        ASSERT_TRUE(pollFor([&] { return QFile::exists(pids); }, std::chrono::seconds(30)));
        QFile file(pids);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        ASSERT_GE(lines.size(), 2);
        const pid_t grandchild = lines[0].toInt();
        const pid_t server = lines[1].toInt();
        ASSERT_GT(grandchild, 0);
        ASSERT_FALSE(processGone(grandchild));

        if (c.signal != 0) {
            ::kill(pid_t(owner.processId()), c.signal);
        } else {
            owner.write("go\n");
        }
        ASSERT_TRUE(owner.waitForFinished(30'000));
        EXPECT_TRUE(pollFor([&] { return processGone(server) && processGone(grandchild); }, std::chrono::seconds(30)))
            << "the server's child " << grandchild << " outlived its owner";
        if (!processGone(grandchild)) ::kill(grandchild, SIGKILL);
    }
}

TEST(ServerChildGroup, AStopStillEndsTheWholeGroup) {
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(s("pid"));
    ServerChild child(s("/bin/sh"), {s("-c"), s("sleep 300 & echo $! > '%1'; wait").arg(pidFile)}, {});
    ASSERT_TRUE(pollFor([&] { return QFile(pidFile).size() > 0; }, std::chrono::seconds(30)));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = file.readAll().trimmed().toInt();
    EXPECT_EQ(child.stop(std::chrono::seconds(10)), ServerChild::Ending::Terminated);
    EXPECT_TRUE(pollFor([&] { return processGone(grandchild); }, std::chrono::seconds(30)));
}

}  // namespace
