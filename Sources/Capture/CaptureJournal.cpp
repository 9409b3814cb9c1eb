#include "CaptureJournal.h"

#include "DateFormat.h"
#include "AtomicFile.h"
#include "JsonWriter.h"
#include "QuilloryPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace CaptureJournal {
namespace {

std::mutex& appendLock() {
    static std::mutex lock;
    return lock;
}

// O_APPEND writes the whole row at the end even when another process appends
// too; O_CREAT without O_TRUNC never replaces a file that just appeared. The
// lock keeps the cut after a failed write (a full disk) from taking another
// process's row: a torn row would glue onto the next one.
void appendBytes(const QString& path, const QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const off_t before = ::lseek(fd, 0, SEEK_END);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += n;
    }
    if (written < bytes.size() && before >= 0) {
        while (::ftruncate(fd, before) != 0 && errno == EINTR) {
        }
    }
    ::close(fd);
}

}  // namespace

QString defaultURL() { return QuilloryConfigDir::path() + QStringLiteral("/capture-journal.jsonl"); }

QByteArray row(const QString& event, const QJsonObject& fields, const QDateTime& now) {
    QJsonObject object{{QStringLiteral("ts"), Iso8601::format(now)}, {QStringLiteral("event"), event}};
    for (auto it = fields.begin(); it != fields.end(); ++it) object.insert(it.key(), it.value());
    return JsonWriter::compact(object);
}

void append(const QString& event, const QJsonObject& fields, const std::optional<QString>& to) {
    const QByteArray line = row(event, fields, QDateTime::currentDateTimeUtc()) + '\n';
    const QString path = to.value_or(defaultURL());
    std::lock_guard lock(appendLock());
    AtomicFile::makeFolders(QFileInfo(path).absolutePath());
    appendBytes(path, line);
}

bool holds(const QString& event, const QString& key, const QString& value, const std::optional<QString>& in) {
    QFile file(in.value_or(defaultURL()));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray needle = value.toUtf8();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.contains(needle)) continue;
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (row.value(QStringLiteral("event")).toString() == event && row.value(key).toString() == value) return true;
    }
    return false;
}

}  // namespace CaptureJournal
