#include "Log.h"

#include "AtomicFile.h"
#include "ShownText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcAudioWriter, "com.quillory.app.audio-writer")

namespace Log {
namespace {
std::atomic<Sink> g_sink{nullptr};
std::mutex g_mutex;
std::atomic<qint64> g_fileLimit{2 * 1024 * 1024};
constexpr int kOlderFiles = 2;

// The log file as this process has it open; touched under g_mutex only.
// Never destroyed: a thread may still log while the process ends.
struct OpenLog {
    QByteArray path;
    int fd = -1;
    int lock = -1;  // flock: shared while a line goes in, exclusive to rotate
};

OpenLog& openLog() {
    static auto* log = new OpenLog;
    return *log;
}

QString stateFolder() {
    // A relative value is to be ignored, as the XDG base directories say.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state)) return state + QStringLiteral("/quillory");
    return QDir::homePath() + QStringLiteral("/.local/state/quillory");
}

void closeLog(OpenLog& log) {
    if (log.fd >= 0) ::close(log.fd);
    if (log.lock >= 0) ::close(log.lock);
    log = OpenLog{};
}

void takeLock(int fd, int operation) {
    while (::flock(fd, operation) != 0 && errno == EINTR) {
    }
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.constData(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

void writeAll(int fd, QByteArrayView bytes) {
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, at, size_t(left));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        at += wrote;
        left -= wrote;
    }
}

// Turns the file over unless another process did so meanwhile.
void rotate(const OpenLog& log) {
    takeLock(log.lock, LOCK_EX);
    struct stat named {};
    if (::stat(log.path.constData(), &named) == 0 && named.st_size > g_fileLimit.load()) {
        for (int older = kOlderFiles; older > 1; --older)
            ::rename((log.path + '.' + QByteArray::number(older - 1)).constData(),
                     (log.path + '.' + QByteArray::number(older)).constData());
        ::rename(log.path.constData(), (log.path + ".1").constData());
    }
    takeLock(log.lock, LOCK_UN);
}

// Under g_mutex. One write per line in append mode, so the lines of several
// processes never mix; under the shared lock, so a rotation never moves the
// file away between the check of its name and the line.
void toFile(QByteArrayView line) {
    OpenLog& log = openLog();
    const QByteArray path = QFile::encodeName(filePath());
    if (path != log.path) closeLog(log);
    if (log.lock < 0) {
        AtomicFile::makeFolders(stateFolder());
        log.lock = ::open((path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (log.lock < 0) return;
        log.path = path;
    }
    takeLock(log.lock, LOCK_SH);
    if (log.fd >= 0 && !sameFile(log.fd, path)) {
        ::close(log.fd);
        log.fd = -1;
    }
    if (log.fd < 0) log.fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool full = false;
    if (log.fd >= 0) {
        writeAll(log.fd, line);
        struct stat open {};
        full = ::fstat(log.fd, &open) == 0 && open.st_size > g_fileLimit.load();
    }
    takeLock(log.lock, LOCK_UN);
    if (full) rotate(log);
}

bool writeLocked(std::FILE* stream, QByteArrayView bytes) {
    const size_t written = bytes.isEmpty() ? 0 : std::fwrite(bytes.data(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
    return written == size_t(bytes.size());
}

// Set while this thread is inside line(), so that a Qt message raised there
// (by the sink, or the file's work) neither waits for the lock this thread
// holds nor comes round again.
thread_local int t_inLine = 0;

struct InLine {
    InLine() { ++t_inLine; }
    ~InLine() { --t_inLine; }
    InLine(const InLine&) = delete;
    InLine& operator=(const InLine&) = delete;
};

void fromQt(QtMsgType, const QMessageLogContext& context, const QString& message) {
    // Some of Qt's messages end with a line break of their own.
    QStringView said(message);
    while (!said.isEmpty() && said.back().isSpace()) said.chop(1);
    const bool named = context.category && std::strcmp(context.category, "default") != 0;
    const QString text =
        named ? QString::fromUtf8(context.category) + QStringLiteral(": ") + said.toString() : said.toString();
    if (t_inLine == 0) {
        line(text);
        return;
    }
    const QByteArray bytes = (QStringLiteral("Quillory: ") + ShownText::escapedControls(text) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QByteArray filePrefix() {
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs).toUtf8() + " [" +
           QByteArray::number(qint64(::getpid())) + "] ";
}

}  // namespace

void setSink(Sink sink) { g_sink.store(sink); }

QString filePath() { return stateFolder() + QStringLiteral("/quillory.log"); }

qint64 fileLimit() { return g_fileLimit.load(); }

void setFileLimit(qint64 bytes) { g_fileLimit.store(bytes); }

void line(const QString& message) {
    const InLine inLine;
    const QString full = QStringLiteral("Quillory: ") + ShownText::logLine(message);
    if (Sink sink = g_sink.load()) {
        sink(full);
        return;
    }
    const QByteArray bytes = (full + QLatin1Char('\n')).toUtf8();
    const QByteArray stamped = filePrefix() + bytes;
    std::lock_guard lock(g_mutex);
    writeLocked(stderr, bytes);
    toFile(stamped);
}

void receiveQtMessages() { qInstallMessageHandler(fromQt); }

bool write(std::FILE* stream, QByteArrayView bytes) {
    std::lock_guard lock(g_mutex);
    return writeLocked(stream, bytes);
}

void holdStreams() {
    g_mutex.lock();  // never given back: the process ends
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace Log
