#include "VoiceBenchOutput.h"

#include "AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString benchSystemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A folder of ours that nobody else may enter, made 0700 when missing.
void benchPrivateFolder(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST)
        throw AtomicFile::WriteError(QStringLiteral("could not create the folder %1: %2").arg(path, benchSystemReason()));
    struct stat info {};
    if (::lstat(local.constData(), &info) != 0)
        throw AtomicFile::WriteError(QStringLiteral("could not inspect %1: %2").arg(path, benchSystemReason()));
    if (S_ISLNK(info.st_mode))
        throw AtomicFile::WriteError(QStringLiteral("refusing %1: it is a link").arg(path));
    if (!S_ISDIR(info.st_mode))
        throw AtomicFile::WriteError(QStringLiteral("refusing %1: it is not a folder").arg(path));
    if (info.st_uid != ::getuid())
        throw AtomicFile::WriteError(QStringLiteral("refusing %1: it belongs to another user").arg(path));
    if ((info.st_mode & 077) != 0)
        throw AtomicFile::WriteError(QStringLiteral("refusing %1: it is open to other users").arg(path));
}

QString benchRuntimeFolder(const Env& env) {
    const std::optional<QString> runtime = env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!runtime || !QDir::isAbsolutePath(*runtime) || !QFileInfo(*runtime).isDir()) return {};
    return QDir::cleanPath(*runtime);
}

QString benchUserTempFolder() {
    return QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/quillory-") + QString::number(::getuid());
}

struct BenchStagedFile {
    QString staged;
    QString target;
};

void benchRemoveStaged(const std::vector<BenchStagedFile>& staged) {
    for (const BenchStagedFile& file : staged) ::unlink(QFile::encodeName(file.staged).constData());
}

// A new file beside the target, written whole and flushed to the disk.
BenchStagedFile benchStage(const QString& folder, const VoiceBenchOutput::File& file) {
    const QString target = folder + u'/' + file.name;
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.") + file.name + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // 0600
    if (fd < 0) throw AtomicFile::WriteError(QStringLiteral("could not write %1: %2").arg(target, benchSystemReason()));
    BenchStagedFile staged{QFile::decodeName(pattern), target};
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < file.bytes.size()) {
        const ssize_t n = ::write(fd, file.bytes.constData() + done, size_t(file.bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += n;
    }
    ok = ok && ::fsync(fd) == 0;
    const QString reason = ok ? QString() : benchSystemReason();
    ::close(fd);
    if (!ok) {
        ::unlink(pattern.constData());
        throw AtomicFile::WriteError(QStringLiteral("could not write %1: %2").arg(target, reason));
    }
    return staged;
}

}  // namespace

namespace VoiceBenchOutput {

QString defaultFolder(const Env& env) {
    const QString runtime = benchRuntimeFolder(env);
    return (runtime.isEmpty() ? benchUserTempFolder() : runtime) + QStringLiteral("/quillory-voice-bench");
}

void preparePrivate(const QString& folder, const Env& env) {
    if (benchRuntimeFolder(env).isEmpty()) benchPrivateFolder(QFileInfo(folder).absolutePath());
    benchPrivateFolder(folder);
}

void writeAll(const QString& folder, const std::vector<File>& files) {
    if (!AtomicFile::makeFolders(folder))
        throw AtomicFile::WriteError(QStringLiteral("could not create the folder %1").arg(folder));
    std::vector<BenchStagedFile> staged;
    try {
        for (const File& file : files) staged.push_back(benchStage(folder, file));
    } catch (...) {
        benchRemoveStaged(staged);
        throw;
    }
    // A folder in a file's place would stop the renames half way: refuse before the first.
    for (const BenchStagedFile& file : staged) {
        struct stat info {};
        if (::lstat(QFile::encodeName(file.target).constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
            benchRemoveStaged(staged);
            throw AtomicFile::WriteError(QStringLiteral("could not write %1: it is a folder").arg(file.target));
        }
    }
    for (size_t i = 0; i < staged.size(); ++i) {
        if (::rename(QFile::encodeName(staged[i].staged).constData(), QFile::encodeName(staged[i].target).constData()) != 0) {
            const QString reason = benchSystemReason();
            benchRemoveStaged({staged.begin() + qsizetype(i), staged.end()});
            throw AtomicFile::WriteError(QStringLiteral("could not write %1: %2").arg(staged[i].target, reason));
        }
    }
}

}  // namespace VoiceBenchOutput
