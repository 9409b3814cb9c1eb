// The log file: where it lives, and what several processes writing at once
// and its rotation leave in it.
#include "Log.h"
#include "TextLiterals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// Writers started together, each writing `lines` lines through the log once
// all of them are running; standard error is thrown away.
void writeAtOnce(int writers, int lines, int length, qint64 limit,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    std::vector<std::unique_ptr<QProcess>> running;
    for (int w = 0; w < writers; ++w) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(s(QUILLORY_LOG_WRITER),
                       {QString::number(limit), QString::number(w), QString::number(lines), QString::number(length)});
        ASSERT_TRUE(process->waitForStarted(10'000));
        running.push_back(std::move(process));
    }
    for (auto& process : running) process->closeWriteChannel();
    for (auto& process : running) {
        ASSERT_TRUE(process->waitForFinished(60'000));
        EXPECT_EQ(process->exitCode(), 0);
    }
}

// The log's files from the oldest to the newest.
QStringList logFiles() {
    QStringList files;
    for (const char* suffix : {".3", ".2", ".1", ""}) {
        const QString path = Log::filePath() + s(suffix);
        if (QFileInfo::exists(path)) files << path;
    }
    return files;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void removeLog() { QDir(QFileInfo(Log::filePath()).absolutePath()).removeRecursively(); }

// What each writer left, in file order, and every line that is not one of theirs.
struct Written {
    QHash<int, QList<int>> lines;  // writer: its line numbers
    QStringList strays;
};

Written readWritten(int length) {
    static const QRegularExpression line(
        s("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(?:Z|[+-]\\d\\d:\\d\\d) \\[\\d+\\] Quillory: writer (\\d+) line (\\d+) ([a-z]+)$"));
    Written written;
    for (const QString& path : logFiles()) {
        const QByteArray bytes = readAll(path);
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith('\n')) << path.toStdString();
        for (const QByteArray& text : bytes.split('\n')) {
            if (text.isEmpty()) continue;
            const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
            const int writer = match.captured(1).toInt();
            const QString fill = match.captured(3);
            if (!match.hasMatch() || fill != QString(fill.size(), QChar(u'a' + writer)) ||
                QStringLiteral("writer %1 line %2 ").arg(writer).arg(match.captured(2)).size() + fill.size() != length) {
                written.strays << QString::fromUtf8(text.left(120));
                continue;
            }
            written.lines[writer] << match.captured(2).toInt();
        }
    }
    return written;
}

// Several processes write at once while the file turns over twice: every
// line is there once, whole and in its writer's order, no file has grown
// much past the limit, and the file is the owner's alone.
TEST(LogFile, SeveralProcessesWriteAtOnceAndTheRotationLosesNothing) {
    removeLog();
    constexpr int kWriters = 4;
    constexpr int kLines = 2000;
    constexpr int kLength = 60;
    constexpr qint64 kLimit = 336 * 1024;  // about 2.6 times the limit in all: two rotations, nothing dropped
    writeAtOnce(kWriters, kLines, kLength, kLimit);
    EXPECT_EQ(logFiles(), (QStringList{Log::filePath() + s(".2"), Log::filePath() + s(".1"), Log::filePath()}));
    const Written written = readWritten(kLength);
    EXPECT_TRUE(written.strays.isEmpty()) << written.strays.join(u'\n').toStdString();
    QList<int> all;
    for (int i = 0; i < kLines; ++i) all << i;
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(written.lines.value(w), all) << "writer " << w;
    const qint64 lineBytes = kLength + 64;
    for (const QString& path : logFiles()) {
        EXPECT_LE(QFileInfo(path).size(), kLimit + kWriters * lineBytes) << path.toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path.toStdString();
    }
    removeLog();
}

// However much is written, the log keeps the newest lines in three files
// of about the limit each; the oldest lines go.
TEST(LogFile, TheFilesStayBounded) {
    removeLog();
    constexpr int kLines = 400;
    constexpr int kLength = 200;
    constexpr qint64 kLimit = 8 * 1024;
    writeAtOnce(1, kLines, kLength, kLimit);
    const QStringList files = logFiles();
    EXPECT_EQ(files, (QStringList{Log::filePath() + s(".2"), Log::filePath() + s(".1"), Log::filePath()}));
    qint64 total = 0;
    for (const QString& path : files) total += QFileInfo(path).size();
    EXPECT_LE(total, 3 * (kLimit + kLength + 64));
    const Written written = readWritten(kLength);
    EXPECT_TRUE(written.strays.isEmpty()) << written.strays.join(u'\n').toStdString();
    const QList<int> kept = written.lines.value(0);
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(kept.last(), kLines - 1);
    EXPECT_GT(kept.first(), 0);
    for (int i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], kept[i - 1] + 1) << "a gap after line " << kept[i - 1];
    removeLog();
}

// The file is in the XDG state folder: $XDG_STATE_HOME when it is an
// absolute path, else ~/.local/state.
TEST(LogFile, ItLivesInTheStateFolder) {
    QTemporaryDir home;
    struct Case {
        const char* name;
        std::optional<QString> state;
        QString file;
    };
    const Case cases[] = {
        {"the variable's folder", home.filePath(s("state")), home.filePath(s("state/quillory/quillory.log"))},
        {"a relative folder is no folder", s("relative/state"), home.filePath(s(".local/state/quillory/quillory.log"))},
        {"no variable", std::nullopt, home.filePath(s(".local/state/quillory/quillory.log"))},
    };
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    for (const Case& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(s("HOME"), home.path());
        qputenv("HOME", home.path().toUtf8());
        if (c.state) {
            environment.insert(s("XDG_STATE_HOME"), *c.state);
            qputenv("XDG_STATE_HOME", c.state->toUtf8());
        } else {
            environment.remove(s("XDG_STATE_HOME"));
            qunsetenv("XDG_STATE_HOME");
        }
        EXPECT_EQ(Log::filePath(), c.file) << c.name;
        writeAtOnce(1, 1, 40, Log::fileLimit(), environment);
        EXPECT_TRUE(readAll(c.file).contains(" Quillory: writer 0 line 0 ")) << c.name;
        QFile::remove(c.file);
    }
    qputenv("HOME", savedHome);
    qputenv("XDG_STATE_HOME", savedState);
}

}  // namespace
