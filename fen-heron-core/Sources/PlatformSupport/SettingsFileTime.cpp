#include "SettingsFileTime.h"

#include <QFile>

#include <fcntl.h>

namespace SettingsFileTime {
namespace {

qint64 milliseconds(const timespec& time) { return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000; }

}  // namespace

std::optional<struct stat> stateOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

void markChanged(const QString& path, const std::optional<struct stat>& before) {
    if (!before)
        return;
    const QByteArray native = QFile::encodeName(path);
    struct stat after {};
    if (::stat(native.constData(), &after) != 0 || after.st_size != before->st_size ||
        milliseconds(after.st_mtim) != milliseconds(before->st_mtim))
        return;
    const qint64 next = milliseconds(before->st_mtim) + 1;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(next / 1000), long(next % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, native.constData(), times, 0);
}

std::shared_mutex& openLock() {
    static std::shared_mutex lock;
    return lock;
}

}  // namespace SettingsFileTime
