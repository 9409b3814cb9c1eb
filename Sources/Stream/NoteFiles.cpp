#include "NoteFiles.h"

#include <QFile>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NoteFiles {

bool isMarkdownName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && QStringView(fileName).mid(dot + 1) == QLatin1String("md");
}

QStringList markdownNames(const QString& folder, std::stop_token stop) {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return {};
    while (const dirent* entry = ::readdir(dir)) {
        if (stop.stop_requested()) break;
        if (entry->d_type == DT_DIR) continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (isMarkdownName(name)) names.append(name);
    }
    ::closedir(dir);
    if (stop.stop_requested()) return {};
    return names;
}

QStringList markdownFiles(const QString& folder, std::stop_token stop) {
    QStringList names = markdownNames(folder, stop);
    std::sort(names.begin(), names.end());
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (QString& name : names) name.prepend(prefix);
    return names;
}

QString baseName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

Head::~Head() {
    if (m_fd >= 0) ::close(m_fd);
}

QDateTime Head::modified() const {
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000,
                                          QTimeZone::utc());
}

std::optional<Head> readHead(const QString& path, qint64 limit) {
    // Regular files only: a FIFO would hold the open or the read, a device
    // would never end. O_NONBLOCK lets the open of a FIFO return at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(limit, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, bytes.data() + filled, static_cast<size_t>(limit - filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        filled += got;
    }
    bytes.truncate(filled);
    return std::optional<Head>(std::in_place, fd, std::move(bytes));
}

}  // namespace NoteFiles
