#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>
#include <utility>

// The Markdown files directly inside a library folder, and the first bytes
// of one file. Plain POSIX calls: a rebuild reads every note of the library,
// so each note costs one open and one read, and an fstat only when its
// modification time is asked for.
namespace NoteFiles {

// True for a name whose extension is exactly "md" (hidden files included,
// a bare ".md" has no extension).
bool isMarkdownName(const QString& fileName);
// Paths of the folder's entries with that extension that are not folders,
// hidden ones included, no recursion, in name order; empty when the folder
// cannot be listed or the listing was asked to stop.
QStringList markdownFiles(const QString& folder, std::stop_token stop = {});
// The same entries' names alone, as the file system lists them: for a caller
// that orders what it read of them, and may be asked to stop before.
QStringList markdownNames(const QString& folder, std::stop_token stop = {});
// The file name without its last extension.
QString baseName(const QString& path);

// The first bytes of a file, still open for its modification time.
class Head {
public:
    Head(int fd, QByteArray bytes) : m_fd(fd), m_bytes(std::move(bytes)) {}
    Head(Head&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_bytes(std::move(other.m_bytes)) {}
    Head(const Head&) = delete;
    Head& operator=(const Head&) = delete;
    Head& operator=(Head&&) = delete;
    ~Head();

    const QByteArray& bytes() const { return m_bytes; }
    // The content modification time; invalid when the file system gives none.
    QDateTime modified() const;

private:
    int m_fd;
    QByteArray m_bytes;
};

// Up to `limit` bytes from the start of a file; nothing when it cannot be
// opened or read (a folder cannot be read).
std::optional<Head> readHead(const QString& path, qint64 limit);

}  // namespace NoteFiles
