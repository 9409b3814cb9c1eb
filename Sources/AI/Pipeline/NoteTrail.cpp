#include "NoteTrail.h"

#include "AtomicFile.h"
#include "CallCost.h"
#include "Log.h"
#include "NoteFiles.h"
#include "NoteRunLock.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>

namespace {

std::optional<std::pair<quint64, quint64>> fileOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::pair<quint64, quint64>{quint64(info.st_dev), quint64(info.st_ino)};
}

}  // namespace

NoteTrail::NoteTrail(QString path, QString root) : m_path(std::move(path)), m_root(std::move(root)) {
    m_key = NoteRunLock::keyOf(m_path, m_root);
    remember();
}

NoteTrail::NoteTrail(QString path, QString root, QString key)
    : m_path(std::move(path)), m_root(std::move(root)), m_key(std::move(key)) {
    remember();
}

void NoteTrail::remember() {
    if (const auto file = fileOf(m_path)) m_file = file;
}

std::optional<QString> NoteTrail::find() {
    if (QFileInfo(m_path).isFile()) return m_path;
    QStringList files = NoteFiles::markdownFiles(QFileInfo(m_path).absolutePath());
    const auto follow = [&](const QString& file) {
        Log::line(QStringLiteral("%1 was renamed %2 while its run worked; the run follows it")
                      .arg(QFileInfo(m_path).fileName(), QFileInfo(file).fileName()));
        m_path = file;
        m_renamedByOwner = true;
        // The run's cloud cost goes to the note under its new name.
        CallCost::noteMoved(file);
        return m_path;
    };
    // A rename keeps the file: two notes of one recording (a copy the owner
    // made) are told apart by it.
    if (m_file)
        for (const QString& file : std::as_const(files))
            if (fileOf(file) == m_file) return follow(file);
    // A note known by its own path has no recording to be found by.
    if (m_key == QFileInfo(m_path).absoluteFilePath()) return std::nullopt;
    // A rename keeps the date a call note's name starts with, as a rule:
    // those names are looked at first.
    const QString dated = QFileInfo(m_path).fileName().left(15);
    std::stable_partition(files.begin(), files.end(), [&](const QString& file) { return QFileInfo(file).fileName().startsWith(dated); });
    for (const QString& file : std::as_const(files))
        if (file != m_path && NoteRunLock::keyOf(file, m_root) == m_key) return follow(file);
    return std::nullopt;
}

void NoteTrail::movedTo(const QString& path) {
    if (!path.isEmpty()) m_path = path;
}

std::optional<QString> NoteTrail::read() {
    for (int hop = 0; hop < 4; ++hop) {
        const std::optional<QString> path = find();
        if (!path) return std::nullopt;
        if (std::optional<QString> text = AtomicFile::readText(*path)) {
            remember();
            return text;
        }
        if (QFileInfo(*path).isFile()) return std::nullopt;  // there, but not text
    }
    return std::nullopt;
}

std::optional<QString> NoteTrail::rewrite(const std::function<std::optional<QString>(const QString& text)>& change) {
    // Each hop is a rename by the owner between a read and the swap.
    for (int hop = 0;; ++hop) {
        const std::optional<QString> path = find();
        if (!path) throw AtomicFile::Gone(QStringLiteral("could not write %1: it is gone").arg(m_path));
        try {
            std::optional<QString> written = AtomicFile::rewriteText(*path, change);
            remember();
            return written;
        } catch (const AtomicFile::Gone&) {
            if (hop >= 8) throw;
        }
    }
}
