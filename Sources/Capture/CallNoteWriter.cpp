#include "CallNoteWriter.h"

#include "AtomicFile.h"
#include "Completeness.h"
#include "DateFormat.h"
#include "Frontmatter.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace CallNoteWriter {
namespace {

// File names stay well inside the 255 bytes a Linux file name may have.
constexpr qsizetype maxLabelWordsLength = 120;

bool isWordCharacter(char32_t c) {
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Creates the file only when no file of that name exists; true when it did.
bool reserveNoteName(const QString& path, QString* reason) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EEXIST && reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

}  // namespace

QString labelWords(const QString& label) {
    QStringList words;
    QString word;
    for (char32_t c : label.toUcs4()) {
        if (isWordCharacter(c)) {
            word.append(QString::fromUcs4(&c, 1));
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    if (!word.isEmpty()) words << word;
    QString joined = words.join(QLatin1Char(' '));
    if (joined.size() > maxLabelWordsLength) {
        joined.truncate(maxLabelWordsLength);
        if (joined.back().isHighSurrogate()) joined.chop(1);
        joined = joined.trimmed();
    }
    return joined;
}

Names names(const QDateTime& startedAt, const QString& label) {
    const QString random =
        QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')).left(8).toUpper();
    return Names{FixedDate::format(startedAt, QStringLiteral("yyyy-MM-dd_HHmm")) + QLatin1Char('-') + random +
                     QStringLiteral(".m4a"),
                 FixedDate::format(startedAt, QStringLiteral("yyyy-MM-dd HHmm")) + QLatin1Char(' ') +
                     labelWords(label) + QStringLiteral(".md")};
}

QString durationYAML(double seconds) {
    // Only finite lengths reach here in practice; anything else reads as 0s.
    const long long s = std::isfinite(seconds) && seconds > 0 && seconds < 1e15 ? static_cast<long long>(seconds) : 0;
    const long long h = s / 3600;
    const long long m = s / 60 - h * 60;
    if (s < 3600) return m < 1 ? QStringLiteral("%1s").arg(s % 60) : QStringLiteral("%1m").arg(m);
    return m < 1 ? QStringLiteral("%1h").arg(h) : QStringLiteral("%1h %2m").arg(h).arg(m);
}

QString audioLink(const QString& name, const QString& path) {
    return QLatin1Char('[') + name + QStringLiteral("](") +
           QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded(QUrl::FullyEncoded)) + QLatin1Char(')');
}

QString truncationNotice(double wallSeconds, double audioSeconds) {
    return QStringLiteral("**Capture incomplete.** This call ran ") + durationYAML(wallSeconds) +
           QStringLiteral(" but only ") + durationYAML(audioSeconds) +
           QStringLiteral(" of audio reached the disk. The rest was never recorded, so no transcript can recover it.");
}

QString stubNote(const QDateTime& date, double audioSeconds, const QString& label, const QString& audioRelativePath,
                 const QString& audioPath, double wallSeconds) {
    const bool truncated = Completeness::captureTruncated(wallSeconds, audioSeconds);
    // The label comes from another program: one line, or it would end the
    // front matter or the heading early.
    const QString line = Frontmatter::singleLine(label);
    QStringList lines{
        QStringLiteral("---"),
        QStringLiteral("date: ") + Iso8601::format(date),
        QStringLiteral("duration: ") + durationYAML(audioSeconds),
        QStringLiteral("label: ") + line,
        QStringLiteral("audio: ") + Frontmatter::singleLine(audioRelativePath),
        QStringLiteral("capture: ") + (truncated ? QStringLiteral("truncated") : QStringLiteral("complete")),
        QStringLiteral("status: recorded"),
        QStringLiteral("---"),
        QString(),
        QStringLiteral("# ") + line + QStringLiteral(", ") + FixedDate::format(date, QStringLiteral("yyyy-MM-dd HH:mm")),
        QString(),
        audioLink(audioRelativePath, audioPath),
    };
    if (truncated) lines << QString() << truncationNotice(wallSeconds, audioSeconds);
    return lines.join(QLatin1Char('\n'));
}

QString writeNew(const QString& folder, const QString& fileName, const QString& text) {
    const QString stem = fileName.endsWith(QLatin1String(".md")) ? fileName.chopped(3) : fileName;
    for (int n = 1; n < 1000; ++n) {
        const QString candidate = n == 1 ? fileName : stem + QStringLiteral(" %1.md").arg(n);
        const QString path = QDir(folder).filePath(candidate);
        QString reason;
        if (!reserveNoteName(path, &reason)) {
            if (!reason.isEmpty()) throw WriteError(QStringLiteral("could not write %1: %2").arg(path, reason));
            continue;
        }
        try {
            AtomicFile::writeText(path, text, AtomicFile::Folder::MustExist);
        } catch (const AtomicFile::WriteError& e) {
            QFile::remove(path);
            throw WriteError(e.sentence());
        }
        return path;
    }
    throw WriteError(QStringLiteral("could not write %1: too many notes of that name").arg(QDir(folder).filePath(fileName)));
}

}  // namespace CallNoteWriter
