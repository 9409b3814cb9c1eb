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
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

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

bool endsLinesWithCRLF(const QString& path) {
    const int fd = openRegular(path);
    if (fd < 0) return false;
    const auto head = readFrom(fd, 65536);
    ::close(fd);
    if (!head) return false;
    const qsizetype feed = head->indexOf('\n');
    return feed > 0 && head->at(feed - 1) == '\r';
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

void replace(const QString& path, const QByteArray& bytes) {
    const auto gone = [&] { return Gone(QStringLiteral("could not write %1: it is gone").arg(path)); };
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw gone();
        throw WriteError(QStringLiteral("could not write %1: %2").arg(path, reasonOf(errno)));
    }
    if (!S_ISREG(info.st_mode)) throw WriteError(QStringLiteral("could not write %1: it is not a regular file").arg(path));
    struct stat link {};
    QString target = path;
    if (::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        const auto resolved = realPath(path);
        if (!resolved) throw gone();
        target = *resolved;
    }
    // Named as QSaveFile names its copies, so a copy a kill leaves behind is
    // cleared as theirs are.
    QTemporaryFile file(target + QStringLiteral(".XXXXXX"));
    auto fail = [&](const QString& reason) { throw WriteError(QStringLiteral("could not write %1: %2").arg(path, reason)); };
    if (!file.open()) fail(file.errorString());
    if (::fchmod(file.handle(), info.st_mode & 07777) != 0) fail(reasonOf(errno));
    if (file.write(bytes) != bytes.size() || !file.flush()) fail(file.errorString());
    if (::fdatasync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) fail(reasonOf(errno));
    const QByteArray copy = QFile::encodeName(file.fileName());
    const QByteArray into = QFile::encodeName(target);
    // Swapped with the file that is there; the old contents then lie under
    // the copy's name, which the temporary file removes as it goes.
    if (::renameat2(AT_FDCWD, copy.constData(), AT_FDCWD, into.constData(), RENAME_EXCHANGE) == 0) return;
    if (errno == ENOENT) throw gone();
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(reasonOf(errno));
    struct stat still {};
    if (::lstat(into.constData(), &still) != 0) throw gone();
    if (::rename(copy.constData(), into.constData()) != 0) fail(reasonOf(errno));
    file.setAutoRemove(false);
}

namespace {

// The text in the existing file's own line ends.
QByteArray encodedFor(const QString& path, const QString& text) {
    if (!endsLinesWithCRLF(path)) return text.toUtf8();
    QString crlf = withLineFeeds(text);
    crlf.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return crlf.toUtf8();
}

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
