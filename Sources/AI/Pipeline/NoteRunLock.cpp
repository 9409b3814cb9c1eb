#include "NoteRunLock.h"

#include "AtomicFile.h"
#include "Frontmatter.h"
#include "JsonWriter.h"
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

#include <cerrno>

namespace {

QString lockPath(const QString& key) {
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QuilloryConfig::dir() + QStringLiteral("/call-runs/") + QString::fromLatin1(digest) + QStringLiteral(".lock");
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

bool NoteRunLock::tryTake(const CallRunUnderWay& run) {
    if (m_fd >= 0) return true;
    const QString path = lockPath(m_key);
    if (!AtomicFile::makeFolders(QFileInfo(path).absolutePath())) return true;
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return true;
        struct flock lock = wholeFile(F_WRLCK);
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            ::close(fd);
            return false;
        }
        // The holder before us removes its file as it lets go: a lock on a
        // file no longer at the path guards nothing.
        struct stat opened {}, atPath {};
        if (::fstat(fd, &opened) != 0 || ::stat(native.constData(), &atPath) != 0 || opened.st_ino != atPath.st_ino ||
            opened.st_dev != atPath.st_dev) {
            ::close(fd);
            continue;
        }
        const QByteArray text = JsonWriter::compact(QJsonObject{{QStringLiteral("origin"), CallRunUnderWay::originName(run.origin)},
                                                                {QStringLiteral("transcribes"), run.transcribes},
                                                                {QStringLiteral("pid"), qint64(::getpid())}});
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.constData(), size_t(text.size()), 0) < 0) {
            // Who holds it is only told; the lock is what counts.
        }
        m_fd = fd;
        return true;
    }
    return true;
}

void NoteRunLock::release() {
    if (m_fd < 0) return;
    // Removed while still held, so nobody takes the old file after us.
    QFile::remove(lockPath(m_key));
    ::close(m_fd);
    m_fd = -1;
}

std::optional<CallRunUnderWay> NoteRunLock::holder(const QString& key) {
    const int fd = ::open(QFile::encodeName(lockPath(key)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct flock probe = wholeFile(F_WRLCK);
    const bool asked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
    std::optional<CallRunUnderWay> run;
    if (asked && probe.l_type != F_UNLCK) {
        char buffer[512];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        const QJsonObject told = QJsonDocument::fromJson(QByteArray(buffer, n > 0 ? int(n) : 0)).object();
        run = CallRunUnderWay{};
        run->origin = CallRunUnderWay::originNamed(told.value(QStringLiteral("origin")).toString()).value_or(CallRunOrigin::Rerun);
        run->transcribes = told.value(QStringLiteral("transcribes")).toBool(true);
        run->elsewhere = told.value(QStringLiteral("pid")).toInteger() != qint64(::getpid());
    }
    ::close(fd);
    return run;
}
