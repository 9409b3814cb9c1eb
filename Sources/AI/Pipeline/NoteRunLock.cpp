#include "NoteRunLock.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "JsonWriter.h"
#include "Log.h"
#include "QuilloryConfig.h"
#include "QuilloryPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

QString lockPath(const QString& key) {
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return NoteRunLock::folder() + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

QString NoteRunLock::folder() { return QuilloryConfig::dir() + QStringLiteral("/call-runs"); }

QString NoteRunLock::keyOfRecording(const QString& audioPath) { return QDir::cleanPath(QFileInfo(audioPath).absoluteFilePath()); }

QString NoteRunLock::keyOf(const QString& notePath, const QString& root) {
    const std::optional<QString> text = AtomicFile::readText(notePath);
    const std::optional<QString> audio = text ? Frontmatter::value(*text, QStringLiteral("audio")) : std::nullopt;
    if (const std::optional<QString> recording = audio ? QuilloryPaths::audioURL(*audio, root) : std::nullopt)
        return keyOfRecording(*recording);
    return QDir::cleanPath(QFileInfo(notePath).absoluteFilePath());
}

NoteRunLock::NoteRunLock(QString key) : m_key(std::move(key)) {}

NoteRunLock::~NoteRunLock() { release(); }

namespace {

// A lock call's error that says another holds the lock, as against a file
// system that cannot lock at all (ENOLCK, EOPNOTSUPP, EINVAL...).
bool heldByAnother(int error) { return error == EAGAIN || error == EACCES; }

int setLock(int fd, short type) {
    struct flock lock = wholeFile(type);
    int result;
    do {
        result = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat opened {}, atPath {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &atPath) == 0 && opened.st_ino == atPath.st_ino &&
           opened.st_dev == atPath.st_dev;
}

// The run goes on without the guard across processes: said once a process.
bool unguarded(const QString& why) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        Log::line(QStringLiteral("runs of a call are not guarded against other Quillory processes: %1").arg(why));
    return true;
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The lock files of killed processes in `folder` but `kept`: a file nobody
// holds is taken and removed while held, as a holder removes its own.
void removeLeftFiles(const QString& folder, const QString& kept) {
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden)) {
        const QString path = QDir(folder).filePath(name);
        if (path == kept) continue;
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (setLock(fd, F_WRLCK) == 0 && sameFile(fd, native)) ::unlink(native.constData());
        ::close(fd);
    }
}

}  // namespace

bool NoteRunLock::tryTake(const CallRunUnderWay& run) {
    if (m_fd >= 0) return true;
    const QString path = lockPath(m_key);
    const QString folder = QFileInfo(path).absolutePath();
    if (!AtomicFile::makeFolders(folder)) return unguarded(QStringLiteral("the folder %1 cannot be made").arg(folder));
    const QByteArray native = QFile::encodeName(path);
    // A turn ends with the file no longer at the path: its holder removed it
    // as it let go. Others who keep taking and letting go of it hold it as
    // far as this one can tell.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return unguarded(QStringLiteral("%1 cannot be opened (%2)").arg(path, errorText(errno)));
        if (setLock(fd, F_WRLCK) != 0) {
            const int error = errno;
            ::close(fd);
            if (heldByAnother(error)) return false;
            return unguarded(QStringLiteral("the file system of %1 cannot lock files (%2)").arg(folder, errorText(error)));
        }
        // The holder before us removes its file as it lets go: a lock on a
        // file no longer at the path guards nothing.
        if (!sameFile(fd, native)) {
            ::close(fd);
            continue;
        }
        const QByteArray text = JsonWriter::compact(QJsonObject{{QStringLiteral("origin"), CallRunUnderWay::originName(run.origin)},
                                                                {QStringLiteral("transcribes"), run.transcribes},
                                                                {QStringLiteral("run"), run.id},
                                                                {QStringLiteral("pid"), qint64(::getpid())}});
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) < 0) {
            // Who holds it is only told; the lock is what counts.
        }
        m_fd = fd;
        // A killed process lets go of its lock but leaves its file.
        removeLeftFiles(folder, path);
        return true;
    }
    return false;
}

void NoteRunLock::release() {
    if (m_fd < 0) return;
    // Removed while still held, so nobody takes the old file after us.
    QFile::remove(lockPath(m_key));
    ::close(m_fd);
    m_fd = -1;
}

std::optional<CallRunUnderWay> NoteRunLock::holder(const QString& key, QString* left) {
    if (left) left->clear();
    const int fd = ::open(QFile::encodeName(lockPath(key)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct flock probe = wholeFile(F_WRLCK);
    const bool asked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
    const bool held = asked && probe.l_type != F_UNLCK;
    // A holder empties its file before it writes who it is: read again
    // for a moment rather than take a run for another.
    QJsonObject told;
    for (int attempt = 0; attempt < 20; ++attempt) {
        char buffer[512];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        told = QJsonDocument::fromJson(QByteArray(buffer, n > 0 ? int(n) : 0)).object();
        if (!held || told.contains(QStringLiteral("origin"))) break;
        ::usleep(1000);
    }
    ::close(fd);
    if (!held) {
        if (left && asked) *left = told.value(QStringLiteral("run")).toString();
        return std::nullopt;
    }
    CallRunUnderWay run;
    run.origin = CallRunUnderWay::originNamed(told.value(QStringLiteral("origin")).toString()).value_or(CallRunOrigin::Rerun);
    run.transcribes = told.value(QStringLiteral("transcribes")).toBool(true);
    run.elsewhere = told.value(QStringLiteral("pid")).toInteger() != qint64(::getpid());
    run.id = told.value(QStringLiteral("run")).toString();
    return run;
}
