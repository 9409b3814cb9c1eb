#include "AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace AtomicFile {
namespace {

QString reasonOf(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// An open descriptor of a regular file, or -1. O_NONBLOCK keeps a FIFO from
// holding the open; regular files ignore it.
int openRegular(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to `limit` bytes (all when negative); nothing on a read error.
std::optional<QByteArray> readFrom(int fd, qint64 limit) {
    QByteArray bytes;
    char buffer[65536];
    while (limit < 0 || bytes.size() < limit) {
        const qint64 want = limit < 0 ? qint64(sizeof buffer) : std::min<qint64>(sizeof buffer, limit - bytes.size());
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

std::optional<QString> realPath(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved)) return std::nullopt;
    return QFile::decodeName(resolved);
}

// Refuses targets that are not plain files, and with `within`, a file or
// folder link that leads out of it.
void checkTarget(const QString& path, const QString& within) {
    const QByteArray native = QFile::encodeName(path);
    struct stat link {};
    const bool present = ::lstat(native.constData(), &link) == 0;
    struct stat target {};
    if (present && ::stat(native.constData(), &target) == 0 && !S_ISREG(target.st_mode))
        throw WriteError(QStringLiteral("could not write %1: it is not a regular file").arg(path));
    if (within.isEmpty()) return;
    // A new file lands in its folder; a dangling link resolves to nothing.
    const auto resolved = realPath(present ? path : QFileInfo(path).absolutePath());
    const auto root = realPath(within);
    if (!resolved || !root || (*resolved != *root && !resolved->startsWith(*root + QLatin1Char('/'))))
        throw WriteError(QStringLiteral("could not write %1: it leads outside %2").arg(path, within));
}

// Whether a file that starts with `head` ends its lines with CR LF.
bool endsLinesWithCRLF(const QByteArray& head) {
    const qsizetype feed = head.indexOf('\n');
    return feed > 0 && head.at(feed - 1) == '\r';
}

bool endsLinesWithCRLF(const QString& path) {
    const int fd = openRegular(path);
    if (fd < 0) return false;
    const auto head = readFrom(fd, 65536);
    ::close(fd);
    return head && endsLinesWithCRLF(*head);
}

// `text` as UTF-8, its lines ended with CR LF when `crlf`.
QByteArray encoded(const QString& text, bool crlf) {
    if (!crlf) return text.toUtf8();
    QString lines = withLineFeeds(text);
    lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return lines.toUtf8();
}

// QSaveFile's six random letters and digits; a word, capitalised or not,
// or a number is left alone.
bool looksRandom(QStringView suffix) {
    if (suffix.size() != 6) return false;
    int upper = 0, lower = 0, digit = 0;
    for (QChar c : suffix) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ++upper;
        else if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ++lower;
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ++digit;
        else return false;
    }
    const bool capitalised = upper == 1 && lower == 5 && suffix[0].isUpper();
    return upper > 0 && (lower > 0 || digit > 0) && !capitalised;
}

}  // namespace

int clearStaleTemporaries(const QString& folder, std::chrono::seconds age, std::stop_token stop) {
    // A plain listing, in no order, and only names of a temporary's shape
    // looked at further: a folder of calls holds tens of thousands of notes.
    const QByteArray base = QFile::encodeName(folder) + '/';
    DIR* dir = ::opendir(base.constData());
    if (!dir) return 0;
    const qint64 newest = QDateTime::currentSecsSinceEpoch() - age.count();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (stop.stop_requested()) break;
        if (entry->d_type == DT_DIR) continue;
        const std::string_view name(entry->d_name);
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || name.size() - dot - 1 != 6 || !name.substr(0, dot).ends_with(".md")) continue;
        if (!looksRandom(QString::fromLatin1(name.substr(dot + 1)))) continue;
        struct stat temporary {};
        struct stat kept {};
        const QByteArray path = base + QByteArray(name.data(), qsizetype(name.size()));
        if (::lstat(path.constData(), &temporary) != 0 || !S_ISREG(temporary.st_mode) || temporary.st_mtime > newest)
            continue;
        if (::lstat((base + QByteArray(name.data(), qsizetype(dot))).constData(), &kept) != 0) continue;
        if (::unlink(path.constData()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool makeFolders(const QString& path) {
    // Every folder the path names is made, as QDir::mkpath does: the kernel
    // resolves "Audio/../Transcripts" only when Audio exists.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QString prefix;
    for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        prefix += QLatin1Char('/') + part;
        if (part == QLatin1String(".") || part == QLatin1String("..")) continue;
        const QByteArray native = QFile::encodeName(prefix);
        auto isFolder = [&native] {
            struct stat info {};
            return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        };
        // Another process may make it between the look and the mkdir.
        if (!isFolder() && ::mkdir(native.constData(), 0700) != 0 && !isFolder()) return false;
    }
    return true;
}

void write(const QString& path, const QByteArray& bytes, Folder folder, const QString& within) {
    if (folder == Folder::Create) {
        const QString dir = QFileInfo(path).absolutePath();
        if (!makeFolders(dir)) throw WriteError(QStringLiteral("could not create the folder %1").arg(dir));
    }
    checkTarget(path, within);
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    // Unbuffered: a failed write shows here, not in a flush that commit()
    // would not report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw WriteError(QStringLiteral("could not write %1: %2").arg(path, file.errorString()));
    }
    auto fail = [&](const QString& reason) {
        file.cancelWriting();
        throw WriteError(QStringLiteral("could not write %1: %2").arg(path, reason));
    };
    if (!existed && ::fchmod(file.handle(), 0600) != 0) fail(reasonOf(errno));
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError || !file.flush())
        fail(file.errorString());
    // Space some file systems only claim at the sync; QSaveFile ignores its
    // result. Its own sync in commit() is a data sync too, so it finds nothing
    // left to write.
    if (::fdatasync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) fail(reasonOf(errno));
    if (!file.commit()) {
        throw WriteError(QStringLiteral("could not write %1: %2").arg(path, file.errorString()));
    }
}

namespace {

// Whether the class of `info` the process falls in (owner, group, others)
// may write, as the kernel judges an ordinary process.
bool writableByMode(const struct stat& info) {
    if (info.st_uid == ::geteuid()) return info.st_mode & S_IWUSR;
    std::vector<gid_t> groups(size_t(std::max(0, ::getgroups(0, nullptr))));
    const int count = groups.empty() ? 0 : ::getgroups(int(groups.size()), groups.data());
    const bool member = info.st_gid == ::getegid() ||
                        std::find(groups.begin(), groups.begin() + std::max(0, count), info.st_gid) != groups.begin() + std::max(0, count);
    return info.st_mode & (member ? S_IWGRP : S_IWOTH);
}

QString userName(uid_t uid) {
    // Runs write from several threads: the reentrant look-up.
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

// Why the file `info` describes, in `folder`, is not to be rewritten. The
// superuser's writes pass every check of the kernel: the modes are read
// here instead. An ordinary process's folder is judged by the kernel, which
// knows its ACLs too.
std::optional<QString> protectionOf(const struct stat& info, const QString& folder) {
    if (info.st_uid != ::geteuid()) return QStringLiteral("it belongs to the user %1").arg(userName(info.st_uid));
    if (!(info.st_mode & S_IWUSR)) return QStringLiteral("it is read-only");
    const QByteArray native = QFile::encodeName(folder);
    struct stat within {};
    const bool superuser = ::geteuid() == 0;
    if (superuser ? ::stat(native.constData(), &within) == 0 && !writableByMode(within)
                  : ::access(native.constData(), W_OK) != 0 && errno == EACCES)
        return QStringLiteral("its folder %1 is read-only").arg(folder);
    return std::nullopt;
}

// Every extended attribute of `from` (ACLs among them) set on `to`. The
// security label is the new file's own where it cannot be kept.
std::optional<QString> copyAttributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS ? std::nullopt : std::optional(reasonOf(errno));
    if (size == 0) return std::nullopt;
    QByteArray names(size, '\0');
    size = ::flistxattr(from, names.data(), size_t(names.size()));
    if (size < 0) return reasonOf(errno);
    for (const QByteArray& name : names.left(size).split('\0')) {
        if (name.isEmpty()) continue;
        const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (length < 0) continue;  // gone meanwhile
        QByteArray value(length, '\0');
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (got < 0) continue;
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(got), 0) != 0 && !name.startsWith("security."))
            return QStringLiteral("its extended attribute %1 cannot be kept (%2)").arg(QString::fromLatin1(name), reasonOf(errno));
    }
    return std::nullopt;
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_ino == b.st_ino && a.st_dev == b.st_dev; }
bool sameWrite(const struct stat& a, const struct stat& b) {
    return sameInode(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// `size` bytes from the start of `fd`; none when fewer are there.
std::optional<QByteArray> readAt(int fd, qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size_t(size - got), got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += n;
    }
    return bytes;
}

// Whether `fd` holds `expected` from its start, read a block at a time.
bool holds(int fd, const QByteArray& expected) {
    char block[65536];
    qint64 at = 0;
    while (at < expected.size()) {
        const ssize_t n = ::pread(fd, block, size_t(std::min<qint64>(sizeof block, expected.size() - at)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || std::memcmp(block, expected.constData() + at, size_t(n)) != 0) return false;
        at += n;
    }
    return true;
}

// The file a rewrite swaps out: opened, with what it is, or Gone.
class Opened {
public:
    explicit Opened(const QString& path) : m_path(path), m_target(path) {
        const QByteArray native = QFile::encodeName(path);
        struct stat link {};
        if (::lstat(native.constData(), &link) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) throw gone();
            throw fail(reasonOf(errno));
        }
        if (S_ISLNK(link.st_mode)) {
            const auto resolved = realPath(path);
            if (!resolved) throw gone();
            m_target = *resolved;
        }
        m_native = QFile::encodeName(m_target);
        m_fd = ::open(m_native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) throw gone();
            const int error = errno;
            // One the owner may not even read: it is theirs to keep as it is.
            struct stat info {};
            if (::stat(m_native.constData(), &info) == 0 && S_ISREG(info.st_mode))
                if (const auto why = protectionOf(info, QFileInfo(m_target).absolutePath()))
                    throw Protected(QStringLiteral("could not write %1: %2").arg(path, *why));
            throw fail(reasonOf(error));
        }
        try {
            if (::fstat(m_fd, &m_info) != 0) throw fail(reasonOf(errno));
            if (!S_ISREG(m_info.st_mode)) throw fail(QStringLiteral("it is not a regular file"));
            if (const auto why = protectionOf(m_info, QFileInfo(m_target).absolutePath()))
                throw Protected(QStringLiteral("could not write %1: %2").arg(path, *why));
        } catch (...) {
            ::close(m_fd);
            throw;
        }
    }
    ~Opened() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    std::optional<QByteArray> contents() const { return readAt(m_fd, m_info.st_size); }

    // Swaps `bytes` in over the file, keeping its mode, group and attributes;
    // with `expected`, only while it still holds those bytes.
    void swapIn(const QByteArray& bytes, const std::optional<QByteArray>& expected) {
        // Named as QSaveFile names its copies, so a copy a kill leaves behind
        // is cleared as theirs are.
        QTemporaryFile file(m_target + QStringLiteral(".XXXXXX"));
        if (!file.open()) throw fail(file.errorString());
        const int copyFd = file.handle();
        struct stat made {};
        if (::fstat(copyFd, &made) != 0) throw fail(reasonOf(errno));
        // The group first: a change of owner or group may clear the set-id
        // bits the mode then puts back.
        if (made.st_gid != m_info.st_gid && ::fchown(copyFd, uid_t(-1), m_info.st_gid) != 0)
            throw fail(QStringLiteral("its group cannot be kept (%1)").arg(reasonOf(errno)));
        if (::fchmod(copyFd, m_info.st_mode & 07777) != 0) throw fail(reasonOf(errno));
        if (const auto lost = copyAttributes(m_fd, copyFd)) throw fail(*lost);
        if (file.write(bytes) != bytes.size() || !file.flush()) throw fail(file.errorString());
        if (::fdatasync(copyFd) != 0 && errno != EINVAL && errno != EROFS) throw fail(reasonOf(errno));

        // The look just before the swap: the file still at the path, and
        // still what the caller read.
        struct stat looked {};
        if (expected) {
            struct stat atPath {};
            if (::stat(m_native.constData(), &atPath) != 0) {
                if (errno == ENOENT || errno == ENOTDIR) throw gone();
                throw fail(reasonOf(errno));
            }
            if (!sameInode(atPath, m_info) || ::fstat(m_fd, &looked) != 0 || looked.st_size != expected->size() ||
                !holds(m_fd, *expected))
                throw changed();
        }
        const QByteArray copy = QFile::encodeName(file.fileName());
        const auto exchange = [&] {
            return ::renameat2(AT_FDCWD, copy.constData(), AT_FDCWD, m_native.constData(), RENAME_EXCHANGE) == 0;
        };
        // Swapped with the file that is there; the old contents then lie
        // under the copy's name, which the temporary file removes as it goes.
        if (exchange()) {
            if (!expected) return;
            // What was swapped out is the file looked at, written to by nobody
            // since: else a save landed between the look and the swap, and it
            // goes back in place; a save over ours meanwhile stays in front.
            struct stat out {};
            struct stat still {};
            if (::lstat(copy.constData(), &out) == 0 && sameInode(out, m_info) && ::fstat(m_fd, &still) == 0 &&
                sameWrite(still, looked))
                return;
            exchange();
            struct stat behind {};
            if (::lstat(copy.constData(), &behind) == 0 && !sameInode(behind, made)) exchange();
            throw changed();
        }
        if (errno == ENOENT) throw gone();
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw fail(reasonOf(errno));
        struct stat still {};
        if (::lstat(m_native.constData(), &still) != 0) throw gone();
        if (expected && !sameWrite(still, looked)) throw changed();
        if (::rename(copy.constData(), m_native.constData()) != 0) throw fail(reasonOf(errno));
        file.setAutoRemove(false);
    }

private:
    Gone gone() const { return Gone(QStringLiteral("could not write %1: it is gone").arg(m_path)); }
    WriteError fail(const QString& reason) const {
        return WriteError(QStringLiteral("could not write %1: %2").arg(m_path, reason));
    }
    Changed changed() const { return Changed(QStringLiteral("could not write %1: it changed meanwhile").arg(m_path)); }

    QString m_path;
    QString m_target;
    QByteArray m_native;
    int m_fd = -1;
    struct stat m_info {};
};

}  // namespace

std::optional<QString> protection(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto resolved = realPath(path);
    return protectionOf(info, QFileInfo(resolved.value_or(path)).absolutePath());
}

void replace(const QString& path, const QByteArray& bytes, const std::optional<QByteArray>& expected) {
    Opened(path).swapIn(bytes, expected);
}

std::optional<QString> rewriteText(const QString& path,
                                   const std::function<std::optional<QString>(const QString& text)>& change) {
    // An editor saving every few milliseconds meets a write now and then;
    // one that never lets a write through is not written over either.
    constexpr int kTries = 200;
    for (int attempt = 1;; ++attempt) {
        Opened file(path);
        const std::optional<QByteArray> bytes = file.contents();
        if (!bytes) throw WriteError(QStringLiteral("could not write %1: it cannot be read").arg(path));
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = withLineFeeds(decoder.decode(*bytes));
        if (decoder.hasError()) throw WriteError(QStringLiteral("could not write %1: it is not UTF-8 text").arg(path));
        std::optional<QString> next = change(text);
        if (!next || *next == text) return next;
        text = QString();  // a long note's memory goes back before its bytes are made
        try {
            // In the file's own line ends.
            file.swapIn(encoded(*next, endsLinesWithCRLF(*bytes)), *bytes);
            return next;
        } catch (const Changed&) {
            if (attempt >= kTries)
                throw Changed(QStringLiteral("could not write %1: it kept changing while it was written").arg(path));
        }
    }
}

namespace {

// The text in the existing file's own line ends.
QByteArray encodedFor(const QString& path, const QString& text) { return encoded(text, endsLinesWithCRLF(path)); }

}  // namespace

void writeText(const QString& path, const QString& text, Folder folder, const QString& within) {
    write(path, encodedFor(path, text), folder, within);
}

void replaceText(const QString& path, const QString& text) { replace(path, encodedFor(path, text)); }

std::optional<QByteArray> read(const QString& path) {
    const int fd = openRegular(path);
    if (fd < 0) return std::nullopt;
    auto bytes = readFrom(fd, -1);
    ::close(fd);
    return bytes;
}

std::optional<QString> readText(const QString& path) {
    auto bytes = read(path);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) return std::nullopt;  // rewriting it would corrupt the file
    return withLineFeeds(std::move(text));
}

QString withLineFeeds(QString text) {
    if (text.contains(QLatin1Char('\r'))) text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

}  // namespace AtomicFile
