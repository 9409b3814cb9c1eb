#include "SavedFile.h"

#include "MessageError.h"

#include <QSaveFile>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SavedFile {

void write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    auto fail = [&](const QString& reason) {
        file.cancelWriting();
        throw MessageError(QStringLiteral("cannot write %1: %2").arg(path, reason));
    };
    // Unbuffered: a failed write shows here, not in a flush that commit()
    // would not report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) fail(file.errorString());
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError || !file.flush())
        fail(file.errorString());
    // Space some file systems only claim at the sync; QSaveFile ignores its result.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit())
        throw MessageError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

}  // namespace SavedFile
