#include "CaptureJournal.h"

#include "DateFormat.h"
#include "JsonWriter.h"
#include "QuilloryPaths.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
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
// too; O_CREAT without O_TRUNC never replaces a file that just appeared.
void appendBytes(const QString& path, const QByteArray& bytes) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        written += n;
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    appendBytes(path, line);
}

}  // namespace CaptureJournal
