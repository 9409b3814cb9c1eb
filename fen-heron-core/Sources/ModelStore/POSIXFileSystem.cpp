#include "POSIXFileSystem.h"

#include "ModelStoreError.h"
#include "SHA256.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr size_t posixStep = 65536;

QByteArray posixPath(const QString& path) { return QFile::encodeName(path); }

// Calls `consume` with each step's bytes until end of file.
template <typename Consume>
void posixReadSteps(const QString& path, Consume consume) {
    const int fd = ::open(posixPath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw ModelStoreError::io(QStringLiteral("open(") + path + QStringLiteral(")"));
    std::vector<char> buffer(posixStep);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            throw ModelStoreError::io(QStringLiteral("read(") + path + QStringLiteral(")"));
        }
        if (got == 0)
            break;
        consume(buffer.data(), size_t(got));
    }
    ::close(fd);
}

}  // namespace

bool POSIXFileSystem::exists(const QString& path) const { return ::access(posixPath(path).constData(), F_OK) == 0; }

std::optional<int64_t> POSIXFileSystem::size(const QString& path) const {
    struct stat info {};
    if (::stat(posixPath(path).constData(), &info) != 0)
        return std::nullopt;
    return int64_t(info.st_size);
}

QByteArray POSIXFileSystem::read(const QString& path) const {
    QByteArray bytes;
    posixReadSteps(path, [&](const char* data, size_t length) { bytes.append(data, qsizetype(length)); });
    return bytes;
}

void POSIXFileSystem::write(const QString& path, const QByteArray& bytes) const {
    // Written beside the target and renamed over it, so a failed write leaves
    // the old file whole.
    QByteArray temporary = posixPath(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw ModelStoreError::io(QStringLiteral("create(") + path + QStringLiteral(")"));
    const auto fail = [&] {
        ::close(fd);
        ::unlink(temporary.constData());
        throw ModelStoreError::io(QStringLiteral("write(") + path + QStringLiteral(")"));
    };
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t wrote = ::write(fd, data, left);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            fail();
        data += wrote;
        left -= size_t(wrote);
    }
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)
        fail();
    if (::close(fd) != 0 || ::rename(temporary.constData(), posixPath(path).constData()) != 0) {
        ::unlink(temporary.constData());
        throw ModelStoreError::io(QStringLiteral("write(") + path + QStringLiteral(")"));
    }
}

void POSIXFileSystem::makeDirectory(const QString& path) const {
    QString current = path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + component;
        if (::mkdir(posixPath(current).constData(), 0755) != 0 && errno != EEXIST)
            throw ModelStoreError::io(QStringLiteral("mkdir(") + current + QStringLiteral(")"));
    }
}

void POSIXFileSystem::move(const QString& source, const QString& destination) const {
    ::unlink(posixPath(destination).constData());
    if (::rename(posixPath(source).constData(), posixPath(destination).constData()) != 0)
        throw ModelStoreError::io(QStringLiteral("rename(") + source + QStringLiteral(" -> ") + destination +
                                  QStringLiteral(")"));
}

void POSIXFileSystem::remove(const QString& path) const { ::unlink(posixPath(path).constData()); }

FileSystem::Digest POSIXFileSystem::digest(const QString& path) const {
    SHA256 hasher;
    int64_t count = 0;
    posixReadSteps(path, [&](const char* data, size_t length) {
        hasher.update(data, length);
        count += int64_t(length);
    });
    return {count, SHA256::hex(hasher.finalize())};
}
